#include "http_server.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

namespace {

const int kMaxHeader = 16 * 1024;
const int kMaxBody = 64 * 1024;
const int kIdleMs = 10000;  // a connection that sends no whole request in this time is closed
// A page that takes its pushes no more (a sleeping laptop) is dropped once this much waits for
// it, rather than held in memory without end; a live page reconnects by itself.
const qint64 kMaxBacklog = 4 * 1024 * 1024;

QByteArray StatusText(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    }
    return "Error";
}

// Parses the request line and headers of head (which ends with the blank line).
bool ParseHead(const QByteArray &head, HttpRequest *r)
{
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    if (first.size() != 3 || !first.at(2).startsWith("HTTP/1."))
        return false;
    r->method = first.at(0);
    const QUrl url(QString::fromLatin1(first.at(1)));
    if (!url.isValid() || !first.at(1).startsWith('/'))
        return false;
    r->path = url.path();
    r->query = QUrlQuery(url.query());
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray l = lines.at(i).trimmed();
        if (l.isEmpty())
            continue;
        const int colon = l.indexOf(':');
        if (colon <= 0)
            return false;
        r->headers.insert(l.left(colon).trimmed().toLower(), l.mid(colon + 1).trimmed());
    }
    return true;
}

}  // namespace

HttpReply ErrorReply(int status, const QString &message)
{
    HttpReply r;
    r.status = status;
    QJsonObject o;
    o[QStringLiteral("error")] = message;
    r.body = QJsonDocument(o).toJson(QJsonDocument::Compact);
    return r;
}

HttpServer::HttpServer(const QString &t, QObject *parent) : QObject(parent), token(t.toLatin1())
{
    tcp = new QTcpServer(this);
    ws = new QWebSocketServer(QStringLiteral("dvphost"), QWebSocketServer::NonSecureMode, this);
    connect(tcp, &QTcpServer::newConnection, this, [this] { OnConnection(); });
    connect(ws, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket *c = ws->nextPendingConnection()) {
            clients.append(c);
            connect(c, &QWebSocket::disconnected, this, [this, c] {
                clients.removeAll(c);
                c->deleteLater();
            });
            // The page says nothing on this channel; whatever it sends is ignored.
            if (onPushClient)
                onPushClient(c);
        }
    });
}

HttpServer::~HttpServer()
{
    for (QWebSocket *c : clients)
        c->abort();
}

bool HttpServer::Listen(const QHostAddress &address, quint16 port, QString *error)
{
    if (!tcp->listen(address, port)) {
        *error = tcp->errorString();
        return false;
    }
    loopback = address.isLoopback();
    const QByteArray p = QByteArray::number(tcp->serverPort());
    allowedHosts = {"127.0.0.1:" + p, "localhost:" + p, "[::1]:" + p};
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        allowedHosts.append("[" + address.toString().toLatin1() + "]:" + p);
    else
        allowedHosts.append(address.toString().toLatin1() + ":" + p);
    return true;
}

quint16 HttpServer::Port() const
{
    return tcp->serverPort();
}

bool HttpServer::SameToken(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size() || a.isEmpty())
        return false;
    unsigned char diff = 0;
    for (int i = 0; i < a.size(); ++i)
        diff |= uchar(a.at(i)) ^ uchar(b.at(i));
    return diff == 0;
}

void HttpServer::Broadcast(const QByteArray &text)
{
    const QString message = QString::fromUtf8(text);
    for (QWebSocket *c : clients) {
        if (c->bytesToWrite() > kMaxBacklog)
            c->abort();
        else
            c->sendTextMessage(message);
    }
}

void HttpServer::OnConnection()
{
    while (QTcpSocket *s = tcp->nextPendingConnection()) {
        connect(s, &QTcpSocket::readyRead, this, [this, s] { OnReadable(s); });
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        QPointer<QTcpSocket> guard(s);
        QTimer::singleShot(kIdleMs, this, [this, guard] {
            // Still ours (not handed to the push side) and no request answered: give up.
            if (guard && guard->property("answered").isNull())
                guard->abort();
        });
    }
}

QString HttpServer::Refusal(const HttpRequest &r, bool push, int *status) const
{
    const QByteArray host = r.headers.value("host");
    if (host.isEmpty()) {
        *status = 400;
        return QStringLiteral("a Host header is required");
    }
    if (loopback && !allowedHosts.contains(host.toLower())) {
        *status = 403;
        return QStringLiteral("Host %1 is not this console; open it as http://%2/")
            .arg(QString::fromLatin1(host), QString::fromLatin1(allowedHosts.first()));
    }
    const QByteArray origin = r.headers.value("origin");
    if ((push || r.method == "POST") && !origin.isEmpty() && origin != "http://" + host) {
        *status = 403;
        return QStringLiteral(
                   "requests from %1 are refused: only this console's own page may send them")
            .arg(QString::fromLatin1(origin));
    }
    const bool api = push || r.path.startsWith(QLatin1String("/api/"));
    if (!loopback && api && !r.tokenGiven) {
        *status = 401;
        return QStringLiteral(
            "this console listens beyond loopback: give the token printed at start-up "
            "(X-Write-Token header, or ?token= on the push connection)");
    }
    return QString();
}

void HttpServer::OnReadable(QTcpSocket *s)
{
    if (!s->property("answered").isNull())
        return;
    const QByteArray peek = s->peek(kMaxHeader + 4);
    const int end = peek.indexOf("\r\n\r\n");
    if (end < 0) {
        if (peek.size() > kMaxHeader) {
            Send(s,
                 ErrorReply(
                     431, QStringLiteral("request headers longer than %1 bytes").arg(kMaxHeader)));
        }
        return;
    }
    HttpRequest r;
    if (!ParseHead(peek.left(end + 2), &r)) {
        Send(s, ErrorReply(400, QStringLiteral("not an HTTP/1.x request")));
        return;
    }
    const QByteArray given = r.headers.value(
        "x-write-token", r.query.queryItemValue(QStringLiteral("token")).toLatin1());
    r.tokenGiven = SameToken(given, token);
    const bool push = r.path == QLatin1String("/ws");
    int status = 0;
    const QString refusal = Refusal(r, push, &status);
    if (!refusal.isEmpty()) {
        Send(s, ErrorReply(status, refusal));
        return;
    }
    if (push) {
        if (r.headers.value("upgrade").toLower() != "websocket") {
            Send(s, ErrorReply(400, QStringLiteral("/ws takes a WebSocket connection")));
            return;
        }
        // The handshake is still unread: QtWebSockets takes the socket as it is.
        disconnect(s, &QTcpSocket::readyRead, this, nullptr);
        disconnect(s, &QTcpSocket::disconnected, s, nullptr);
        s->setProperty("answered", true);
        ws->handleConnection(s);
        return;
    }
    qint64 length = 0;
    if (r.headers.contains("content-length")) {
        bool ok = false;
        length = r.headers.value("content-length").toLongLong(&ok);
        if (!ok || length < 0) {
            Send(s, ErrorReply(400, QStringLiteral("bad Content-Length")));
            return;
        }
    } else if (r.method == "POST") {
        Send(s, ErrorReply(411, QStringLiteral("a POST needs a Content-Length")));
        return;
    }
    if (r.headers.contains("transfer-encoding")) {
        Send(s, ErrorReply(400,
                           QStringLiteral("chunked bodies are not taken; send a Content-Length")));
        return;
    }
    if (length > kMaxBody) {
        Send(s, ErrorReply(413, QStringLiteral("body longer than %1 bytes").arg(kMaxBody)));
        return;
    }
    if (s->bytesAvailable() < end + 4 + length)
        return;
    s->read(end + 4);
    r.body = s->read(length);
    s->setProperty("answered", true);
    QPointer<QTcpSocket> guard(s);
    if (!handler) {
        Send(s, ErrorReply(503, QStringLiteral("not ready")));
        return;
    }
    handler(r, [this, guard](const HttpReply &reply) {
        if (guard)
            Send(guard, reply);
    });
}

void HttpServer::Send(QTcpSocket *s, const HttpReply &reply)
{
    s->setProperty("answered", true);
    QByteArray out =
        "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + StatusText(reply.status) + "\r\n";
    out += "Content-Type: " + reply.contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\n";
    out += "X-Content-Type-Options: nosniff\r\n";
    out += "Content-Security-Policy: default-src 'self'; frame-ancestors 'none'\r\n";
    out += "Connection: close\r\n\r\n";
    out += reply.body;
    s->write(out);
    s->disconnectFromHost();
}
