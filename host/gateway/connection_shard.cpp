#include "connection_shard.h"

#include "metrics/front_end_figures.h"
#include "request_answerer.h"
#include "wire/rtu_line.h"

#include <QTcpSocket>
#include <QTimer>

#include <unistd.h>

namespace {

// What Qt reads off a socket ahead: a few whole requests.
const qint64 kReadAheadBytes = 4 * 1024;
const int kIdleCheckMs = 250;

}  // namespace

ConnectionShard::ConnectionShard(RequestAnswerer &s, qint64 idle, QAtomicInt *o)
    : server(s), idleMs(idle), open(o)
{
    clock.start();
}

ConnectionShard::~ConnectionShard()
{
    CloseAll();
}

FrontEndFigure &GatewayClientsFigure()
{
    static FrontEndFigure &f = FrontEndFigure::Gauge(
        "dvphost_modbus_clients", "Modbus TCP and RTU over TCP clients connected.");
    return f;
}

FrontEndFigure &GatewayRequestsFigure()
{
    static FrontEndFigure &f = FrontEndFigure::Counter(
        "dvphost_modbus_requests_total",
        "Modbus TCP and RTU over TCP requests taken from the gateway's clients.");
    return f;
}

void ConnectionShard::Adopt(qintptr descriptor, Framing framing)
{
    QTcpSocket *socket = new QTcpSocket(this);
    if (closing || !socket->setSocketDescriptor(descriptor)) {
        if (socket->socketDescriptor() < 0)
            ::close(int(descriptor));
        socket->abort();
        delete socket;
        open->deref();
        return;
    }
    if (!idleTimer) {
        // Made here, on the shard's own thread, so that it runs there.
        idleTimer = new QTimer(this);
        connect(idleTimer, &QTimer::timeout, this, &ConnectionShard::CheckIdle);
        idleTimer->start(kIdleCheckMs);
    }
    Connection *c = new Connection;
    c->id = ++nextId;
    c->socket = socket;
    c->framing = framing;
    c->lastActiveMs = clock.elapsed();
    socket->setReadBufferSize(kReadAheadBytes);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const quint64 id = c->id;
    connections.insert(id, c);
    GatewayClientsFigure().Add(1);
    connect(socket, &QTcpSocket::readyRead, this, [this, id] { OnReadable(id); });
    connect(socket, &QTcpSocket::disconnected, this, [this, id] { Close(id); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this, id] {
        // Room again: read what waited.
        if (connections.contains(id))
            OnReadable(id);
    });
    // Bytes that came before the socket was ours.
    if (socket->bytesAvailable() > 0)
        OnReadable(id);
}

void ConnectionShard::CloseAll()
{
    closing = true;
    if (idleTimer)
        idleTimer->stop();
    const QList<quint64> ids = connections.keys();
    for (quint64 id : ids)
        Close(id);
}

void ConnectionShard::Close(quint64 id)
{
    Connection *c = connections.take(id);
    if (!c)
        return;
    c->socket->disconnect(this);
    c->socket->abort();
    c->socket->deleteLater();
    delete c;
    open->deref();
    GatewayClientsFigure().Add(-1);
}

bool ConnectionShard::Answered(const MbapRequest &request) const
{
    // As the RTU slave: other units may be another slave's, and nothing confirms a broadcast.
    return request.unit != 0 && server.StationOfUnit(request.unit) >= 0;
}

MbapReader::Next ConnectionShard::TakeRequest(Connection &c, MbapRequest *out)
{
    if (c.framing == Framing::Mbap) {
        QString why;
        return c.reader.Take(out, &why);
    }
    while (c.rtu.Take(out)) {
        if (Answered(*out))
            return MbapReader::Next::Request;
    }
    return c.rtu.Dropped() > kMaxRtuNoiseBytes ? MbapReader::Next::Malformed
                                               : MbapReader::Next::NeedMore;
}

void ConnectionShard::OnReadable(quint64 id)
{
    Connection *c = connections.value(id);
    if (!c)
        return;
    // The RTU reader takes a frame's worth at a time.
    const qint64 chunk = c->framing == Framing::Rtu ? kRtuMaxFrame : kReadAheadBytes;
    for (;;) {
        // Requests queue up to the bound; what comes after stays in the socket.
        while (c->waiting.size() < kMaxWaitingRequests) {
            MbapRequest r;
            const MbapReader::Next next = TakeRequest(*c, &r);
            if (next == MbapReader::Next::Malformed) {
                Close(id);
                return;
            }
            if (next == MbapReader::Next::NeedMore)
                break;
            c->waiting.append(r);
        }
        if (c->waiting.size() >= kMaxWaitingRequests)
            break;
        if (c->socket->bytesAvailable() == 0) {
            // Over TCP the end of what came stands for the line's silence: it ends a bad
            // frame's noise and a frame of no known length.
            MbapRequest r;
            if (c->framing == Framing::Rtu && c->rtu.WaitsForSilence()) {
                if (c->rtu.Silence(&r) && Answered(r))
                    c->waiting.append(r);
                else if (c->rtu.Dropped() > kMaxRtuNoiseBytes) {
                    Close(id);
                    return;
                }
            }
            break;
        }
        const QByteArray bytes = c->socket->read(chunk);
        if (c->framing == Framing::Rtu)
            c->rtu.Feed(bytes);
        else
            c->reader.Feed(bytes);
        c->lastActiveMs = clock.elapsed();
    }
    Serve(*c);
}

void ConnectionShard::Serve(Connection &c)
{
    const quint64 id = c.id;
    while (!c.busy && !c.waiting.isEmpty()) {
        const MbapRequest r = c.waiting.takeFirst();
        QByteArray pdu;
        auto later = [this, id, r](const QByteArray &answer) {
            // On a worker thread; the shard outlives every worker (the server waits for them
            // before it ends).
            QMetaObject::invokeMethod(
                this, [this, id, r, answer] { Finished(id, r, answer); }, Qt::QueuedConnection);
        };
        GatewayRequestsFigure().Add();
        const AnswerNext next = server.Answer(r, &pdu, later);
        // An RTU frame whose length disagrees with its function is dropped, as on a line.
        if (next == AnswerNext::Close && c.framing == Framing::Rtu)
            continue;
        if (next == AnswerNext::Close) {
            Close(id);
            return;
        }
        if (next == AnswerNext::Waits) {
            c.busy = true;
            return;
        }
        Send(c, r, pdu);
        // A closed connection is gone from the table.
        if (!connections.contains(id))
            return;
    }
    if (!c.busy && c.socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(
            this, [this, id] { OnReadable(id); }, Qt::QueuedConnection);
}

void ConnectionShard::Finished(quint64 id, const MbapRequest &request, const QByteArray &pdu)
{
    Connection *c = connections.value(id);
    if (!c)
        return;
    c->busy = false;
    Send(*c, request, pdu);
    if (connections.contains(id))
        OnReadable(id);
}

void ConnectionShard::Send(Connection &c, const MbapRequest &request, const QByteArray &pdu)
{
    c.socket->write(c.framing == Framing::Rtu ? RtuFrame(char(request.unit) + pdu)
                                              : MbapFrame(request.transaction, request.unit, pdu));
    c.lastActiveMs = clock.elapsed();
    // A client that does not read its answers is not kept at the cost of memory.
    if (c.socket->bytesToWrite() > kMaxUnreadAnswerBytes) {
        Close(c.id);
        return;
    }
}

void ConnectionShard::CheckIdle()
{
    const qint64 now = clock.elapsed();
    QList<quint64> idle;
    for (const Connection *c : connections) {
        if (!c->busy && c->waiting.isEmpty() && now - c->lastActiveMs > idleMs)
            idle.append(c->id);
    }
    for (quint64 id : idle)
        Close(id);
}
