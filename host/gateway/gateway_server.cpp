#include "gateway_server.h"

#include "commands/poll_controller.h"
#include "copy_ages.h"
#include "driver/request_loop.h"
#include "line_requests.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// Worker threads for one-shot reads; their jobs go to the line one after another anyway.
const int kReadWorkers = 4;
// What Qt reads off a socket ahead: a few whole requests.
const qint64 kReadAheadBytes = 4 * 1024;
const int kIdleCheckMs = 250;

bool IsWrite(const GatewayRequest &r)
{
    return r.kind == RequestKind::WriteBits || r.kind == RequestKind::WriteRegisters;
}

}  // namespace

GatewayServer::GatewayServer(Session &session, const PollController &c, CopyAges &a,
                             const GatewaySettings &gs)
    : s(session), controller(c), ages(a), settings(gs)
{
    clock.start();
    reads.setMaxThreadCount(kReadWorkers);
    writes.setMaxThreadCount(1);
    // A worker that waits for the line is not idle: keep the threads for the next request.
    reads.setExpiryTimeout(-1);
    writes.setExpiryTimeout(-1);
    tcp = new QTcpServer(this);
    tcp->setMaxPendingConnections(settings.maxClients);
    connect(tcp, &QTcpServer::newConnection, this, &GatewayServer::OnConnection);
    idleTimer = new QTimer(this);
    connect(idleTimer, &QTimer::timeout, this, &GatewayServer::CheckIdle);
    idleTimer->start(kIdleCheckMs);
}

GatewayServer::~GatewayServer()
{
    Finish();
    for (Connection *c : connections) {
        c->socket->abort();
        delete c->socket;
        delete c;
    }
}

bool GatewayServer::Listen(const QHostAddress &address, quint16 port, QString *error)
{
    if (tcp->listen(address, port))
        return true;
    *error = tcp->errorString();
    return false;
}

quint16 GatewayServer::Port() const
{
    return tcp->serverPort();
}

void GatewayServer::SetLineLost(qint64 atNs)
{
    if (lostAtNs < 0)
        lostAtNs = atNs;
}

void GatewayServer::SetLineBack(qint64 atNs)
{
    lostAtNs = -1;
    backAtNs = atNs;
}

void GatewayServer::Finish()
{
    reads.waitForDone();
    writes.waitForDone();
}

int GatewayServer::StationOfUnit(int unit) const
{
    // 0 is a broadcast on the line: nothing answers it, so nothing could confirm it.
    if (unit <= 0 || unit > 255)
        return -1;
    int station = settings.unitMap.value(unit, unit == 255 ? s.options->station : unit);
    if (station < 1 || station > 247)
        return -1;
    // In single-station mode the driver reaches --station only.
    if (!s.options->multiStation && station != s.options->station)
        return -1;
    return station;
}

qint64 GatewayServer::FreshSinceNs() const
{
    const qint64 now = s.loop->NowNs();
    if (settings.maxAgeMs >= 0)
        return now - settings.maxAgeMs * 1000000;
    if (lostAtNs >= 0)
        return now - kLostLineAgeMs * 1000000;
    const qint64 since = controller.LastCycleStartNs();
    // Before the first cycle completed nothing is known to be current.
    if (since < 0)
        return std::numeric_limits<qint64>::max();
    // A cycle that began before the line was lost holds values from before the loss.
    return qMax(since, backAtNs);
}

void GatewayServer::OnConnection()
{
    while (QTcpSocket *socket = tcp->nextPendingConnection()) {
        if (connections.size() >= settings.maxClients) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        Connection *c = new Connection;
        c->id = ++nextId;
        c->socket = socket;
        c->lastActiveMs = clock.elapsed();
        socket->setReadBufferSize(kReadAheadBytes);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        const quint64 id = c->id;
        connections.insert(id, c);
        connect(socket, &QTcpSocket::readyRead, this, [this, id] { OnReadable(id); });
        connect(socket, &QTcpSocket::disconnected, this, [this, id] { Close(id); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, id] {
            // Room again: read what waited.
            if (connections.contains(id))
                OnReadable(id);
        });
    }
}

void GatewayServer::Close(quint64 id)
{
    Connection *c = connections.take(id);
    if (!c)
        return;
    c->socket->disconnect(this);
    c->socket->abort();
    c->socket->deleteLater();
    delete c;
}

void GatewayServer::OnReadable(quint64 id)
{
    Connection *c = connections.value(id);
    if (!c)
        return;
    for (;;) {
        // Requests queue up to the bound; what comes after stays in the socket.
        while (c->waiting.size() < kMaxWaitingRequests) {
            MbapRequest r;
            QString why;
            const MbapReader::Next next = c->reader.Take(&r, &why);
            if (next == MbapReader::Next::Malformed) {
                Close(id);
                return;
            }
            if (next == MbapReader::Next::NeedMore)
                break;
            c->waiting.append(r);
        }
        if (c->waiting.size() >= kMaxWaitingRequests || c->socket->bytesAvailable() == 0)
            break;
        c->reader.Feed(c->socket->read(kReadAheadBytes));
        c->lastActiveMs = clock.elapsed();
    }
    Serve(*c);
}

void GatewayServer::Serve(Connection &c)
{
    const quint64 id = c.id;
    while (!c.busy && !c.waiting.isEmpty()) {
        const MbapRequest r = c.waiting.takeFirst();
        if (!Answer(c, r))
            return;
        // A closed connection is gone from the table.
        if (!connections.contains(id))
            return;
    }
    if (!c.busy && c.socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(
            this, [this, id] { OnReadable(id); }, Qt::QueuedConnection);
}

bool GatewayServer::Answer(Connection &c, const MbapRequest &request)
{
    const GatewayRequest r = ReadRequestPdu(request.pdu);
    if (r.verdict == GatewayRequest::Verdict::Mismatch) {
        Close(c.id);
        return true;
    }
    const uint8_t function = request.pdu.isEmpty() ? 0 : uint8_t(request.pdu.at(0));
    if (r.verdict == GatewayRequest::Verdict::Exception) {
        Send(c, request, ExceptionPdu(function, r.exception));
        return true;
    }
    const int station = StationOfUnit(request.unit);
    if (station < 0) {
        Send(c, request, ExceptionPdu(function, ExPathUnavailable));
        return true;
    }
    const bool write = IsWrite(r);
    if (write && !settings.allowWrites) {
        Send(c, request, ExceptionPdu(function, ExIllegalFunction));
        return true;
    }
    if (!write && ages.Fresh(station, r.areaType, r.index, r.count, FreshSinceNs())) {
        Send(c, request, ReadAnswerPdu(r, CopyElements(s, r, station)));
        return true;
    }
    if (lostAtNs >= 0 || s.loop->LinkLost(nullptr) || s.loop->LinkDown(nullptr)
        || controller.StationOffline(station)) {
        Send(c, request, ExceptionPdu(function, ExTargetSilent));
        return true;
    }
    c.busy = true;
    const quint64 id = c.id;
    QPointer<GatewayServer> self(this);
    Session *session = &s;
    CopyAges *copy = &ages;
    auto work = [self, session, copy, r, station, request, id, write] {
        const QByteArray pdu = write ? LineWrite(*session, *copy, r, station, request.pdu)
                                     : LineRead(*session, *copy, r, station);
        if (self)
            QMetaObject::invokeMethod(
                self.data(),
                [self, id, request, pdu] {
                    if (self)
                        self->Finished(id, request, pdu);
                },
                Qt::QueuedConnection);
    };
    (write ? writes : reads).start(work);
    return false;
}

void GatewayServer::Finished(quint64 id, MbapRequest request, QByteArray pdu)
{
    Connection *c = connections.value(id);
    if (!c)
        return;
    c->busy = false;
    Send(*c, request, pdu);
    if (connections.contains(id))
        OnReadable(id);
}

void GatewayServer::Send(Connection &c, const MbapRequest &request, const QByteArray &pdu)
{
    c.socket->write(MbapFrame(request.transaction, request.unit, pdu));
    c.lastActiveMs = clock.elapsed();
    // A client that does not read its answers is not kept at the cost of memory.
    if (c.socket->bytesToWrite() > kMaxUnreadAnswerBytes)
        Close(c.id);
}

void GatewayServer::CheckIdle()
{
    const qint64 now = clock.elapsed();
    QList<quint64> idle;
    for (const Connection *c : connections) {
        if (!c->busy && c->waiting.isEmpty() && now - c->lastActiveMs > settings.idleMs)
            idle.append(c->id);
    }
    for (quint64 id : idle)
        Close(id);
}
