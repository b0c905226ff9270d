#include "gateway_server.h"

#include "commands/poll_controller.h"
#include "copy_ages.h"
#include "driver/request_loop.h"
#include "line_requests.h"
#include "rtu_slave.h"

#include <QTcpServer>
#include <QThread>

#include <unistd.h>

namespace {

// Worker threads for one-shot reads; their jobs go to the line one after another anyway.
const int kReadWorkers = 4;
// Threads the connections are spread over (half the cores, at most this): answers from the copy
// scale with them up to the clients' own pace; past a few they only cost memory.
const int kMaxShards = 8;

bool IsWrite(const GatewayRequest &r)
{
    return r.kind == RequestKind::WriteBits || r.kind == RequestKind::WriteRegisters;
}

// Hands each accepted socket's descriptor on, rather than making the socket on this thread.
class Acceptor : public QTcpServer {
public:
    std::function<void(qintptr)> take;

protected:
    void incomingConnection(qintptr descriptor) override { take(descriptor); }
};

bool ListenOn(QTcpServer *server, const QHostAddress &address, quint16 port, QString *error)
{
    if (server->listen(address, port))
        return true;
    *error = server->errorString();
    return false;
}

}  // namespace

GatewayServer::GatewayServer(Session &session, const PollController &c, CopyAges &a,
                             const GatewaySettings &gs)
    : s(session), controller(&c), ages(a), settings(gs)
{
    // Shown from the start, at 0, once a gateway runs.
    GatewayClientsFigure();
    GatewayRequestsFigure();
    reads.setMaxThreadCount(kReadWorkers);
    writes.setMaxThreadCount(1);
    // A worker that waits for the line is not idle: keep the threads for the next request.
    reads.setExpiryTimeout(-1);
    writes.setExpiryTimeout(-1);
    Acceptor *acceptor = new Acceptor;
    acceptor->setParent(this);
    acceptor->take = [this](qintptr descriptor) { Take(descriptor, Framing::Mbap); };
    tcp = acceptor;
    Acceptor *rtuAcceptor = new Acceptor;
    rtuAcceptor->setParent(this);
    rtuAcceptor->take = [this](qintptr descriptor) { Take(descriptor, Framing::Rtu); };
    rtuTcp = rtuAcceptor;
    const int count = qBound(1, QThread::idealThreadCount() / 2, kMaxShards);
    for (int i = 0; i < count; ++i) {
        QThread *thread = new QThread;
        ConnectionShard *shard = new ConnectionShard(*this, settings.idleMs, &open);
        shard->moveToThread(thread);
        thread->start();
        threads.append(thread);
        shards.append(shard);
    }
}

GatewayServer::~GatewayServer()
{
    Finish();
    qDeleteAll(shards);
    qDeleteAll(threads);
    delete rtu;
    delete rtuThread;
}

bool GatewayServer::ListenRtu(const RtuListen &listen, QString *error)
{
    rtuThread = new QThread;
    rtu = new RtuSlave(*this, listen);
    rtu->moveToThread(rtuThread);
    rtuThread->start();
    bool ok = false;
    RtuSlave *slave = rtu;
    QMetaObject::invokeMethod(
        rtu, [slave, &ok, error] { ok = slave->Open(error); }, Qt::BlockingQueuedConnection);
    return ok;
}

bool GatewayServer::Listen(const QHostAddress &address, quint16 port, QString *error)
{
    return ListenOn(tcp, address, port, error);
}

quint16 GatewayServer::Port() const
{
    return tcp->serverPort();
}

bool GatewayServer::ListenRtuTcp(const QHostAddress &address, quint16 port, QString *error)
{
    return ListenOn(rtuTcp, address, port, error);
}

quint16 GatewayServer::RtuTcpPort() const
{
    return rtuTcp->serverPort();
}

void GatewayServer::Take(qintptr descriptor, Framing framing)
{
    if (finished || open.loadAcquire() >= settings.maxClients) {
        ::close(int(descriptor));
        return;
    }
    open.ref();
    ConnectionShard *shard = shards.at(nextShard++ % shards.size());
    QMetaObject::invokeMethod(
        shard, [shard, descriptor, framing] { shard->Adopt(descriptor, framing); },
        Qt::QueuedConnection);
}

void GatewayServer::SetLineLost(qint64 atNs)
{
    QMutexLocker lock(&lineMutex);
    if (lostAtNs < 0)
        lostAtNs = atNs;
}

void GatewayServer::SetLineBack(qint64 atNs)
{
    QMutexLocker lock(&lineMutex);
    lostAtNs = -1;
    backAtNs = atNs;
}

bool GatewayServer::LineLost() const
{
    QMutexLocker lock(&lineMutex);
    return lostAtNs >= 0;
}

void GatewayServer::Finish()
{
    if (!finished) {
        finished = true;
        tcp->close();
        rtuTcp->close();
        // Each shard closes its connections on its own thread, then the thread ends; the
        // shards stay until the workers are done, which hand their answers to them.
        for (int i = 0; i < shards.size(); ++i) {
            ConnectionShard *shard = shards.at(i);
            QMetaObject::invokeMethod(
                shard, [shard] { shard->CloseAll(); }, Qt::BlockingQueuedConnection);
            threads.at(i)->quit();
            threads.at(i)->wait();
        }
        if (rtu) {
            RtuSlave *slave = rtu;
            QMetaObject::invokeMethod(
                slave, [slave] { slave->Close(); }, Qt::BlockingQueuedConnection);
            rtuThread->quit();
            rtuThread->wait();
        }
    }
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

void GatewayServer::SetController(const PollController &next)
{
    QMutexLocker lock(&controllerMutex);
    controller = &next;
}

qint64 GatewayServer::LastCycleStartNs() const
{
    QMutexLocker lock(&controllerMutex);
    return controller->LastCycleStartNs();
}

bool GatewayServer::StationOffline(int32_t station) const
{
    QMutexLocker lock(&controllerMutex);
    return controller->StationOffline(station);
}

qint64 GatewayServer::FreshSinceNs() const
{
    const qint64 now = s.loop->NowNs();
    if (settings.maxAgeMs >= 0)
        return now - settings.maxAgeMs * 1000000;
    qint64 back = -1;
    {
        QMutexLocker lock(&lineMutex);
        if (lostAtNs >= 0)
            return now - kLostLineAgeMs * 1000000;
        back = backAtNs;
    }
    const qint64 since = LastCycleStartNs();
    // Before the first cycle completed nothing is known to be current.
    if (since < 0)
        return std::numeric_limits<qint64>::max();
    // A cycle that began before the line was lost holds values from before the loss.
    return qMax(since, back);
}

AnswerNext GatewayServer::Answer(const MbapRequest &request, QByteArray *pdu,
                                 const std::function<void(const QByteArray &)> &later)
{
    const GatewayRequest r = ReadRequestPdu(request.pdu);
    if (r.verdict == GatewayRequest::Verdict::Mismatch)
        return AnswerNext::Close;
    const uint8_t function = request.pdu.isEmpty() ? 0 : uint8_t(request.pdu.at(0));
    if (r.verdict == GatewayRequest::Verdict::Exception) {
        *pdu = ExceptionPdu(function, r.exception);
        return AnswerNext::Sent;
    }
    const int station = StationOfUnit(request.unit);
    if (station < 0) {
        *pdu = ExceptionPdu(function, ExPathUnavailable);
        return AnswerNext::Sent;
    }
    const bool write = IsWrite(r);
    if (write && !settings.allowWrites) {
        *pdu = ExceptionPdu(function, ExIllegalFunction);
        return AnswerNext::Sent;
    }
    if (!write && ages.Fresh(station, r.areaType, r.index, r.count, FreshSinceNs())) {
        *pdu = ReadAnswerPdu(r, CopyElements(s, r, station));
        return AnswerNext::Sent;
    }
    if (LineLost() || s.loop->LinkLost(nullptr) || s.loop->LinkDown(nullptr)
        || StationOffline(station)) {
        *pdu = ExceptionPdu(function, ExTargetSilent);
        return AnswerNext::Sent;
    }
    Session *session = &s;
    CopyAges *copy = &ages;
    const QByteArray requestPdu = request.pdu;
    auto work = [session, copy, r, station, requestPdu, write, later] {
        later(write ? LineWrite(*session, *copy, r, station, requestPdu)
                    : LineRead(*session, *copy, r, station));
    };
    (write ? writes : reads).start(work);
    return AnswerNext::Waits;
}
