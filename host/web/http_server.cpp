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
// A push client is sent its next message only once its socket has written the last one, so
// at most one message waits for it here, whatever its pace. One that takes none of it for this
// long (a sleeping laptop, a client that never reads) is closed, and its place freed; a live
// page reconnects by itself.
const qint64 kStallMs = 15000;
const int kCloseGraceMs = 1000;  // for the closing frame, before the connection goes at once
// The kernel's send buffer of a push connection. Left to itself it grows to megabytes for a
// client that reads slowly, which would hold old states ahead of the newest (and the memory
// for them): this much keeps a fast page fed and a slow one close to the newest.
const int kPushSendBuffer = 128 * 1024;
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

// Calls f once, when the socket closes or, should it never close, is deleted.
void WhenGone(QTcpSocket *s, QObject *context, const std::function<void()> &f)
{
    const auto pending = std::make_shared<bool>(true);
    const auto once = [pending, f] {
        if (*pending) {
            *pending = false;
            f();
        }
    };
    QObject::connect(s, &QTcpSocket::disconnected, context, once);
    QObject::connect(s, &QObject::destroyed, context, once);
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
    maxPush = maxOpen;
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
        while (QWebSocket *c = ws->nextPendingConnection())
            AddPushClient(c);
    });
    clock.start();
}

void HttpServer::AddPushClient(QWebSocket *c)
{
    PushClient &client = clients[c];
    client.waiting.Progress(clock.elapsed());
    c->setMaxAllowedIncomingFrameSize(kMaxPushIn);
    c->setMaxAllowedIncomingMessageSize(kMaxPushIn);
    connect(c, &QWebSocket::disconnected, this, [this, c] {
        clients.remove(c);
        c->deleteLater();
    });
    // The page says nothing on this channel; whatever it sends is ignored, and past the caps
    // above QtWebSockets closes the connection. Should the closing handshake not end it, the
    // connection goes at once: nothing more is read from it.
    connect(c, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), c,
            &QWebSocket::abort);
    // QtWebSockets leaves the socket it took with us: it goes with its push client, and its
    // buffer tells when the client has taken its last message.
    for (QTcpSocket *s : tcp->findChildren<QTcpSocket *>()) {
        if (s->property("push").toBool() && s->peerPort() == c->peerPort()
            && s->peerAddress() == c->peerAddress()) {
            s->setProperty("push", QVariant());
            s->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kPushSendBuffer);
            connect(c, &QObject::destroyed, s, &QObject::deleteLater);
            client.socket = s;
        }
    }
    const auto flush = [this, c](qint64) {
        const auto it = clients.find(c);
        if (it == clients.end())
            return;
        it->waiting.Progress(clock.elapsed());
        Flush(c);
    };
    if (client.socket)
        connect(client.socket, &QTcpSocket::bytesWritten, c, flush);
    else
        connect(c, &QWebSocket::bytesWritten, c, flush);
    client.waiting.Mark(PushKind::State);
    client.waiting.Mark(PushKind::Health);
    Flush(c);
}

void HttpServer::Flush(QWebSocket *c)
{
    const auto it = clients.find(c);
    if (it == clients.end() || !builder)
        return;
    const qint64 waiting = it->socket ? it->socket->bytesToWrite() : c->bytesToWrite();
    if (waiting > 0)
        return;
    it->waiting.Progress(clock.elapsed());
    PushKind kind;
    if (!it->waiting.Take(&kind))
        return;
    const QByteArray text = builder(kind, &it->waiting);
    // it is not used past this point: sending may end the client.
    c->sendTextMessage(QString::fromUtf8(text));
}

void HttpServer::Push(PushKind kind)
{
    DropStalled();
    const QList<QWebSocket *> all = clients.keys();
    for (QWebSocket *c : all) {
        const auto it = clients.find(c);
        if (it == clients.end())
            continue;
        it->waiting.Mark(kind);
        Flush(c);
    }
}

void HttpServer::DropStalled()
{
    const qint64 now = clock.elapsed();
    QList<QWebSocket *> stalled;
    for (auto it = clients.constBegin(); it != clients.constEnd(); ++it) {
        const qint64 waiting = it->socket ? it->socket->bytesToWrite() : it.key()->bytesToWrite();
        if (it->waiting.Stalled(now, waiting > 0, kStallMs))
            stalled.append(it.key());
    }
    for (QWebSocket *c : stalled) {
        const QString why = QStringLiteral("took no pushes for %1 s").arg(kStallMs / 1000);
        if (note)
            note(QStringLiteral("dvphost: console: the page at %1:%2 %3: closed (a live page "
                                "connects again by itself)")
                     .arg(c->peerAddress().toString())
                     .arg(c->peerPort())
                     .arg(why));
        clients.remove(c);
        c->close(QWebSocketProtocol::CloseCodePolicyViolated, why);
        QPointer<QWebSocket> guard(c);
        QTimer::singleShot(kCloseGraceMs, this, [guard] {
            if (guard)
                guard->abort();
        });
    }
}

HttpServer::~HttpServer()
{
    const QList<QWebSocket *> all = clients.keys();
    for (QWebSocket *c : all)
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
        WhenGone(s, this, [this] {
            if (--open < maxOpen) {
                resume->stop();
                tcp->resumeAccepting();
            }
        });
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
        if (pushHeld >= maxPush) {
            Send(s, ErrorReply(503, QStringLiteral("the console serves %1 pages at once and all "
                                                   "are taken: close one, or start serve with "
                                                   "a larger --max-pages")
                                        .arg(maxPush)));
            return;
        }
        HoldPush(s);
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

void HttpServer::HoldPush(QTcpSocket *s)
{
    ++pushHeld;
    WhenGone(s, this, [this] { --pushHeld; });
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
