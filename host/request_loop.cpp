#include "request_loop.h"

#include "address_syntax.h"
#include "output.h"

namespace {
// The one loop of this process; the driver's callback has no context pointer of ours.
RequestLoop *activeLoop = nullptr;

// Printable form of a frame: Modbus ASCII as text with CR LF shown, anything else in hex.
QString FrameText(const QByteArray &bytes)
{
    bool printable = true;
    for (int i = 0; i < bytes.size() && printable; ++i) {
        const uchar c = uchar(bytes.at(i));
        printable = (c >= 0x20 && c < 0x7F) || c == '\r' || c == '\n';
    }
    if (!printable)
        return QStringLiteral("[%1 bytes] %2")
            .arg(bytes.size())
            .arg(QString::fromLatin1(bytes.toHex(' ')).toUpper());
    QString s = QString::fromLatin1(bytes);
    s.replace(QLatin1String("\r"), QLatin1String("\\r"));
    s.replace(QLatin1String("\n"), QLatin1String("\\n"));
    return s;
}

QString JobText(const PlcVar &job)
{
    return QStringLiteral("%1 %2 count %3 station %4 job %5/%6")
        .arg(job.direction == 1 ? QStringLiteral("write") : QStringLiteral("read"))
        .arg(ElementName(job.areaType, job.address))
        .arg(job.count)
        .arg(job.station)
        .arg(job.clientKind)
        .arg(job.clientId);
}
} // namespace

RequestLoop::RequestLoop(const DriverApi &a, ComInfo *info, const LinkSettings &link, bool t)
    : api(a), comInfo(info), linkSettings(link), trace(t)
{
    activeLoop = this;
    clock.start();
}

RequestLoop::~RequestLoop()
{
    Stop();
    if (activeLoop == this)
        activeLoop = nullptr;
}

void RequestLoop::DriverCallback(int32_t, int32_t clientKind, int32_t clientId, int32_t status)
{
    if (!activeLoop)
        return;
    if (activeLoop->trace) {
        // Printed after the reply it came from, which is traced once DataCom has returned.
        QMutexLocker lock(&activeLoop->mutex);
        activeLoop->pendingTrace.append(QStringLiteral("%1 callback job %2/%3 status %4")
                                            .arg(activeLoop->Timestamp(activeLoop->clock.nsecsElapsed()))
                                            .arg(clientKind)
                                            .arg(clientId)
                                            .arg(status));
    }
    for (LoopListener *l : activeLoop->listeners)
        l->OnCallback(clientKind, clientId, status);
}

bool RequestLoop::Start(QString *error)
{
    start();
    QMutexLocker lock(&mutex);
    // Opening has its own timeouts; this bound only guards against a link that never returns.
    const int boundMs = linkSettings.connectTimeoutMs + 10000;
    if (!openDone)
        opened.wait(&mutex, boundMs);
    if (!openDone) {
        *error = QStringLiteral("opening %1 did not finish").arg(linkSettings.Describe());
        return false;
    }
    if (!openOk)
        *error = linkError;
    return openOk;
}

void RequestLoop::Stop()
{
    stopping.storeRelease(1);
    Wake();
    wait();
}

void RequestLoop::Wake()
{
    QMutexLocker lock(&mutex);
    wakePending = true;
    wakeUp.wakeAll();
}

void RequestLoop::HoldFor(int ms)
{
    QMutexLocker lock(&mutex);
    holdUntilNs = clock.nsecsElapsed() + qint64(qMax(ms, 0)) * 1000000;
}

bool RequestLoop::LinkLost(QString *why) const
{
    QMutexLocker lock(&mutex);
    if (lost && why)
        *why = linkError;
    return lost;
}

bool RequestLoop::Opened() const
{
    QMutexLocker lock(&mutex);
    return openDone && openOk;
}

Stats RequestLoop::TakeStats() const
{
    QMutexLocker lock(&mutex);
    return stats;
}

QString RequestLoop::Timestamp(qint64 ns) const
{
    return QStringLiteral("%1").arg(ns / 1e9, 9, 'f', 3);
}

void RequestLoop::Trace(const QString &line) const { Console::Err(line); }

void RequestLoop::run()
{
    std::unique_ptr<Link> link = Link::Create(linkSettings);
    {
        QString error;
        const bool ok = link->Open(&error);
        QMutexLocker lock(&mutex);
        openDone = true;
        openOk = ok;
        linkError = error;
        opened.wakeAll();
        if (!ok)
            return;
    }
    const qint64 startNs = clock.nsecsElapsed();
    while (!stopping.loadAcquire()) {
        {
            QMutexLocker lock(&mutex);
            const qint64 holdNs = holdUntilNs - clock.nsecsElapsed();
            if (holdNs > 0) {
                wakeUp.wait(&mutex, ulong(qMin<qint64>(holdNs / 1000000 + 1, 50)));
                continue;
            }
        }
        SendFrame *frame = api.ComCommunication();
        if (!frame) {
            for (LoopListener *l : listeners)
                l->OnIdle();
            QMutexLocker lock(&mutex);
            if (!wakePending && !stopping.loadAcquire())
                wakeUp.wait(&mutex, 20);
            wakePending = false;
            continue;
        }
        // Never trust a length beyond the bytes that are there.
        const int length = qBound(0, frame->requestLength, frame->request.size());
        const QByteArray request = frame->request.left(length);
        const int replyLength = frame->replyLength;
        const PlcVar job = frame->job;
        for (LoopListener *l : listeners)
            l->OnFrameSent(job);
        const qint64 txNs = clock.nsecsElapsed();
        if (trace)
            Trace(QStringLiteral("%1 > %2  (%3)").arg(Timestamp(txNs), FrameText(request), JobText(job)));

        Exchange ex = link->Transact(request, replyLength);
        const qint64 rxNs = clock.nsecsElapsed();
        if (ex.linkLost) {
            QString error;
            if (!link->Reopen(&error)) {
                QMutexLocker lock(&mutex);
                lost = true;
                linkError = QStringLiteral("link %1 lost: %2").arg(linkSettings.Describe(), error);
                break;
            }
            ex.reply.clear();
        }
        PlcVar *done = api.DataCom(&ex.reply, ex.reply.size());
        const int code = done ? done->resultCode : -1;
        const bool good = IsGoodResult(code);
        // A good reply to the first frame of a split job leaves the job in its list.
        const bool retired = done && code != 0
                             && !(good && comInfo->framesDone < comInfo->framesPlanned);
        const double ms = (ex.doneAtNs - ex.sentAtNs) / 1e6;
        {
            QMutexLocker lock(&mutex);
            stats.transactions++;
            stats.charsOnWire += request.size() + ex.reply.size();
            if (!ex.reply.isEmpty())
                stats.responseMs.append(ms);
            if (good)
                stats.goodReplies++;
            else if (code == 0)
                stats.retries++;
            else if (retired)
                stats.giveUps[code]++;
            stats.elapsedNs = clock.nsecsElapsed() - startNs;
        }
        if (trace) {
            QString rx = ex.reply.isEmpty()
                             ? QStringLiteral("(%1)").arg(replyLength ? QStringLiteral("no reply")
                                                                      : QStringLiteral("none expected"))
                             : FrameText(ex.reply);
            QString outcome = QStringLiteral("result %1").arg(code);
            if (code == 0)
                outcome += QStringLiteral(" (retry %1 of %2)").arg(comInfo->retryCount).arg(comInfo->retryLimit);
            else if (retired && !good)
                outcome += QStringLiteral(" (given up)");
            Trace(QStringLiteral("%1 < %2  %3 ms  %4")
                      .arg(Timestamp(rxNs), rx)
                      .arg(ms, 0, 'f', 1)
                      .arg(outcome));
            QStringList callbacks;
            {
                QMutexLocker lock(&mutex);
                callbacks.swap(pendingTrace);
            }
            for (const QString &line : callbacks)
                Trace(line);
        }
        if (retired) {
            const PlcVar finished = *done;
            for (LoopListener *l : listeners)
                l->OnRetired(finished, code);
        }
    }
    QMutexLocker lock(&mutex);
    stats.elapsedNs = clock.nsecsElapsed() - startNs;
}
