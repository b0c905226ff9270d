#include "http_server.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>

#include <sys/resource.h>

namespace {

const int kIdleMs = 10000;  // a connection that sends no whole request in this time is closed
// A page that takes its pushes no more (a sleeping laptop) is dropped once this much waits for
// it, rather than held in memory without end; a live page reconnects by itself.
const qint64 kMaxBacklog = 4 * 1024 * 1024;
// The page sends nothing on the push channel: a client that does gets this much, then is
// closed, rather than held in memory for as long as it sends.
const qint64 kMaxPushIn = 4 * 1024;
// Accepting fails when it gets no descriptor, and QTcpServer then tries again at once, without
// end: the server holds at most this many connections, fewer when the process may open fewer
// descriptors, with room for one round of accepts and what the rest of dvphost opens.
const int kMaxConnections = 1024;
const int kDescriptorsKept = 64;
// After a failed accept (descriptors taken by the rest of the system), accepting waits this long
// before it tries again, or until a connection closes.
const int kAcceptRetryMs = 250;

int ConnectionCap()
{
    rlimit r;
    if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY)
        return kMaxConnections;
    return int(qBound<rlim_t>(8, r.rlim_cur > kDescriptorsKept ? r.rlim_cur - kDescriptorsKept : 0,
                              kMaxConnections));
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

HttpServer::HttpServer(const QString &t, QObject *parent) : QObject(parent)
{
    rules.token = t.toLatin1();
    maxOpen = ConnectionCap();
    tcp = new QTcpServer(this);
    ws = new QWebSocketServer(QStringLiteral("dvphost"), QWebSocketServer::NonSecureMode, this);
    resume = new QTimer(this);
    resume->setSingleShot(true);
    resume->setInterval(kAcceptRetryMs);
    connect(resume, &QTimer::timeout, this, [this] {
        if (open < maxOpen)
            tcp->resumeAccepting();
    });
    connect(tcp, &QTcpServer::newConnection, this, [this] { OnConnection(); });
    connect(tcp, &QTcpServer::acceptError, this, [this] { OnAcceptError(); });
    connect(ws, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket *c = ws->nextPendingConnection()) {
            clients.append(c);
            c->setMaxAllowedIncomingFrameSize(kMaxPushIn);
            c->setMaxAllowedIncomingMessageSize(kMaxPushIn);
            connect(c, &QWebSocket::disconnected, this, [this, c] {
                clients.removeAll(c);
                c->deleteLater();
            });
            // The page says nothing on this channel; whatever it sends is ignored, and past
            // the caps above QtWebSockets closes the connection. Should the closing handshake
            // not end it, the connection goes at once: nothing more is read from it.
            connect(c, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), c,
                    &QWebSocket::abort);
            // QtWebSockets leaves the socket it took with us: it goes with its push client.
            for (QTcpSocket *s : tcp->findChildren<QTcpSocket *>()) {
                if (s->property("push").toBool() && s->peerPort() == c->peerPort()
                    && s->peerAddress() == c->peerAddress()) {
                    s->setProperty("push", QVariant());
                    connect(c, &QObject::destroyed, s, &QObject::deleteLater);
                }
            }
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
    rules.loopback = address.isLoopback();
    const QByteArray host = address.protocol() == QAbstractSocket::IPv6Protocol
                                ? "[" + address.toString().toLatin1() + "]"
                                : address.toString().toLatin1();
    rules.allowedHosts = AllowedHosts(host, tcp->serverPort());
    return true;
}

quint16 HttpServer::Port() const
{
    return tcp->serverPort();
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

void HttpServer::FlushReplies(int ms)
{
    QElapsedTimer clock;
    clock.start();
    for (QTcpSocket *s : tcp->findChildren<QTcpSocket *>()) {
        while (s->bytesToWrite() > 0 && s->state() != QAbstractSocket::UnconnectedState
               && clock.elapsed() < ms) {
            if (!s->waitForBytesWritten(int(qMax<qint64>(1, ms - clock.elapsed()))))
                break;
        }
    }
}

void HttpServer::OnAcceptError()
{
    // A failed accept that QTcpServer reports: accepting waits, the connections held are
    // served, and it tries again in a while or when one of them closes.
    tcp->pauseAccepting();
    if (!resume->isActive())
        resume->start();
}

void HttpServer::OnConnection()
{
    while (QTcpSocket *s = tcp->nextPendingConnection()) {
        // Never more held than one whole request: what a client sends beyond it waits in the
        // kernel, which holds the client back, whether it streams before or after its request.
        s->setReadBufferSize(kMaxRequestBytes);
        connect(s, &QTcpSocket::readyRead, this, [this, s] { OnReadable(s); });
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        // A connection counts until it closes (or, should it never close, is deleted).
        ++open;
        const auto counted = std::make_shared<bool>(true);
        const auto release = [this, counted] {
            if (!*counted)
                return;
            *counted = false;
            if (--open < maxOpen) {
                resume->stop();
                tcp->resumeAccepting();
            }
        };
        connect(s, &QTcpSocket::disconnected, this, release);
        connect(s, &QObject::destroyed, this, release);
        QPointer<QTcpSocket> guard(s);
        QTimer::singleShot(kIdleMs, this, [this, guard] {
            // Still ours (not handed to the push side) and no request answered: give up.
            if (guard && guard->property("answered").isNull())
                guard->abort();
        });
    }
    if (open >= maxOpen)
        tcp->pauseAccepting();
}

void HttpServer::OnReadable(QTcpSocket *s)
{
    if (!s->property("answered").isNull())
        return;
    HttpRequest r;
    const RequestRead read = ReadRequest(s->peek(kMaxRequestBytes), rules, &r);
    switch (read.kind) {
    case RequestRead::More: return;
    case RequestRead::Refused: Send(s, ErrorReply(read.status, read.reason)); return;
    case RequestRead::Push:
        // The handshake is still unread: QtWebSockets takes the socket as it is.
        disconnect(s, &QTcpSocket::readyRead, this, nullptr);
        disconnect(s, &QTcpSocket::disconnected, s, nullptr);
        s->setProperty("answered", true);
        s->setProperty("push", true);
        ws->handleConnection(s);
        return;
    case RequestRead::Request: break;
    }
    s->read(read.headBytes + read.bodyBytes);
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
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' '
                     + HttpStatusText(reply.status) + "\r\n";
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
