#include "request_loop.h"

#include "console.h"
#include "names/address_syntax.h"
#include "wire/link_factory.h"
#include "wire/reopen_backoff.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
// A wait that ends this much later than it was set for, or a reply this much later than the
// timeout allows: the process itself was held up (a suspend, a paused VM, SIGSTOP).
const qint64 kHeldUpMs = 1000;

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

// The elements a job reaches: bit reads go out in 8-bit groups, shown here as the bits.
QString WireRange(const PlcVar &job)
{
    const bool bits = job.areaType <= AreaCBit;
    const int64_t count = bits && job.direction == 0 ? int64_t(job.count) * 8 : job.count;
    QString s = ElementName(job.areaType, job.address);
    if (count != 1)
        s += QStringLiteral(":%1").arg(count);
    return s;
}

// The read list's own jobs carry client id -1; every other read or write was asked for.
bool AskedFor(const PlcVar &job)
{
    return job.direction != 0 || job.clientId != -1;
}

}  // namespace

void WaitThreadGone(int tid)
{
    if (tid <= 0)
        return;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 2000) {
        if (syscall(SYS_tgkill, getpid(), tid, 0) != 0 && errno == ESRCH)
            return;
        QThread::usleep(500);
    }
}

int OsThreadId()
{
    return int(syscall(SYS_gettid));
}

RequestLoop::RequestLoop(const DriverApi &a, ComInfo *info, const LinkSettings &link, bool t)
    : api(a), comInfo(info), linkSettings(link), trace(t)
{
    activeLoop = this;
    clock.start();
    // Made before any signal handler can notify it.
    InterruptWakeup();
}

RequestLoop::~RequestLoop()
{
    Stop();
    if (activeLoop == this)
        activeLoop = nullptr;
}

void RequestLoop::RemoveListener(LoopListener *listener)
{
    // Only while the thread does not run: the list is read without a lock.
    if (!isRunning())
        listeners.removeAll(listener);
}

void RequestLoop::DriverCallback(int32_t, int32_t clientKind, int32_t clientId, int32_t status)
{
    if (!activeLoop)
        return;
    if (activeLoop->Tracing()) {
        // Printed after the reply it came from, which is traced once DataCom has returned.
        QMutexLocker lock(&activeLoop->mutex);
        activeLoop->pendingTrace.append(
            QStringLiteral("%1 callback job %2/%3 status %4")
                .arg(activeLoop->Timestamp(activeLoop->clock.nsecsElapsed()))
                .arg(clientKind)
                .arg(clientId)
                .arg(status));
    }
    for (LoopListener *l : activeLoop->listeners)
        l->OnCallback(clientKind, clientId, status);
}

bool RequestLoop::Start(QString *error, const volatile sig_atomic_t *interrupted)
{
    start();
    // Opening has its own timeouts; this bound only guards against a link that never returns.
    // The wait ends when the opening does or on Ctrl-C, each of which wakes it.
    QElapsedTimer waited;
    waited.start();
    const qint64 boundMs = qint64(linkSettings.connectTimeoutMs) + 10000;
    for (;;) {
        {
            QMutexLocker lock(&mutex);
            if (openDone)
                break;
        }
        const qint64 leftMs = boundMs - waited.elapsed();
        if (leftMs <= 0 || (interrupted && *interrupted))
            break;
        pollfd fds[2] = {{openWake.Fd(), POLLIN, 0}, {InterruptWakeup().Fd(), POLLIN, 0}};
        poll(fds, 2, int(qMin<qint64>(leftMs, INT_MAX)));
    }
    QMutexLocker lock(&mutex);
    if (!openDone) {
        *error = interrupted && *interrupted
                     ? QStringLiteral("interrupted while opening %1").arg(linkSettings.Describe())
                     : QStringLiteral("opening %1 did not finish").arg(linkSettings.Describe());
        return false;
    }
    if (!openOk)
        *error = linkError;
    return openOk;
}

void RequestLoop::Stop()
{
    Finish();
    wait();
    WaitThreadGone(osThread.fetchAndStoreAcquire(0));
}

void RequestLoop::Finish()
{
    stopping.storeRelease(1);
    stopWake.Notify();
}

void RequestLoop::Wake()
{
    QMutexLocker lock(&mutex);
    if (wakePending)
        return;
    wakePending = true;
    workWake.Notify();
}

qint64 RequestLoop::NextTurnNs() const
{
    return EarliestTurnNs(listeners);
}

bool RequestLoop::JobWaiting() const
{
    for (const LoopListener *l : listeners) {
        if (l->JobWaiting())
            return true;
    }
    return false;
}

void RequestLoop::Interrupted()
{
    if (interruptSeen)
        return;
    interruptSeen = true;
    for (LoopListener *l : listeners)
        l->OnInterrupt();
}

void RequestLoop::Idle(qint64 untilNs)
{
    pollfd fds[3] = {{stopWake.Fd(), POLLIN, 0},
                     {workWake.Fd(), POLLIN, 0},
                     {InterruptWakeup().Fd(), POLLIN, 0}};
    const nfds_t n = interruptSeen ? 2 : 3;
    const qint64 left = untilNs < 0 ? -1 : qMax<qint64>(0, untilNs - clock.nsecsElapsed());
    timespec ts = {time_t(left / 1000000000), long(left % 1000000000)};
    const int r = ppoll(fds, n, left < 0 ? nullptr : &ts, nullptr);
    if (r > 0 && n == 3 && (fds[2].revents & POLLIN))
        Interrupted();
    if (r > 0 && (fds[1].revents & POLLIN)) {
        QMutexLocker lock(&mutex);
        workWake.Clear();
        wakePending = false;
    }
}

void RequestLoop::HoldUntil(qint64 ns)
{
    QMutexLocker lock(&mutex);
    holdUntilNs = ns;
}

bool RequestLoop::LinkLost(QString *why) const
{
    QMutexLocker lock(&mutex);
    if (lost && why)
        *why = linkError;
    return lost;
}

bool RequestLoop::LinkDown(QString *why) const
{
    QMutexLocker lock(&mutex);
    if (down && why)
        *why = linkError;
    return down;
}

int RequestLoop::LinkLosses() const
{
    QMutexLocker lock(&mutex);
    return losses;
}

bool RequestLoop::Reopen(Link *link)
{
    QElapsedTimer away;
    away.start();
    for (int failed = 0; !stopping.loadAcquire(); ++failed) {
        const qint64 until = clock.nsecsElapsed() + ReopenDelayMs(failed) * 1000000;
        // Idle also ends for new work, which waits until the link is back.
        while (!stopping.loadAcquire() && clock.nsecsElapsed() < until)
            Idle(until);
        if (stopping.loadAcquire())
            break;
        QString error;
        if (link->Open(&error)) {
            Console::Trace(QStringLiteral("dvphost: link %1 open again after %2 s (%3 tries)")
                               .arg(linkSettings.Describe())
                               .arg(away.elapsed() / 1000.0, 0, 'f', 1)
                               .arg(failed + 1));
            // What was queued meanwhile never goes out late: its users were told the line is
            // away, and a wait of theirs may have ended unanswered. Before the link counts as up,
            // so that what the front-ends queue from then on stays.
            WithdrawJobs(
                QStringLiteral("link %1 was down when it was queued").arg(linkSettings.Describe()));
            QMutexLocker lock(&mutex);
            down = false;
            return true;
        }
        Console::Trace(QStringLiteral("dvphost: reopening: %1; next try in %2 s")
                           .arg(error)
                           .arg(ReopenDelayMs(failed + 1) / 1000.0, 0, 'f', 2));
    }
    return false;
}

void RequestLoop::WithdrawJobs(const QString &why)
{
    if (!withdrawable)
        return;
    for (LoopListener *l : listeners)
        l->OnWithdraw(why);
    api.SetDriverOption(DriverOptionWithdrawJobs, 1);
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

void RequestLoop::Trace(const QString &line) const
{
    // Never waits on stderr: this thread drives the line.
    if (trace)
        Console::Trace(line);
    if (SinkOpen())
        traceSink(line);
}

QString RequestLoop::JobLabel(const PlcVar &job) const
{
    QString name;
    for (const LoopListener *l : listeners) {
        name = l->Label(job);
        if (!name.isEmpty())
            break;
    }
    const QString wire = WireRange(job);
    if (name.isEmpty())
        name = wire;
    else if (name != wire)
        name += QStringLiteral(" as %1").arg(wire);
    return QStringLiteral("%1 %2 station %3 job %4/%5")
        .arg(job.direction == 1 ? QStringLiteral("write") : QStringLiteral("read"))
        .arg(name)
        .arg(job.station)
        .arg(job.clientKind)
        .arg(job.clientId);
}

bool RequestLoop::SayIfHeldUp(qint64 lateMs)
{
    if (lateMs <= kHeldUpMs)
        return false;
    const QString line = QStringLiteral("dvphost: this process was held up for %1 s (its timers "
                                        "fired that late: a suspend, a paused VM, a stopped "
                                        "process); that moment is left out of the response times")
                             .arg(lateMs / 1000.0, 0, 'f', 1);
    Console::Trace(line);
    if (traceSink)
        traceSink(line);
    QMutexLocker lock(&mutex);
    stats.heldUpTimes++;
    stats.heldUpMs += lateMs;
    return true;
}

void RequestLoop::Count(const PlcVar &job, int code, bool retired, const TryReport &tr,
                        const Exchange &ex, int requestChars, qint64 elapsedNs, bool heldUp)
{
    QMutexLocker lock(&mutex);
    stats.elapsedNs = elapsedNs;
    TrafficCounts *counts[] = {&stats.all, &stats.stations[job.station]};
    const bool timed = !ex.reply.isEmpty() && !heldUp;
    const double ms = (ex.doneAtNs - ex.sentAtNs) / 1e6;
    const int bin = timed ? ResponseTimes::BinOf(ms) : 0;
    for (TrafficCounts *c : counts) {
        c->transactions++;
        if (timed)
            c->responseMs.AddInBin(ms, bin);
        if (IsGoodResult(code))
            c->goodReplies++;
        else if (code == 0)
            c->retries++;
        else if (retired) {
            c->giveUps[code]++;
            c->giveUpReasons[ReasonText(tr.diagnosis)]++;
        }
    }
    stats.charsOnWire += requestChars + ex.reply.size();
}

void RequestLoop::SayNotes(Link *link)
{
    // Twice per exchange, and almost always with nothing to say.
    const qint64 news = link->News();
    if (news == newsSeen)
        return;
    newsSeen = news;
    const QStringList notes = link->TakeNotes();
    for (const QString &note : notes) {
        Console::Trace(QStringLiteral("dvphost: %1").arg(note));
        if (traceSink)
            traceSink(note);
    }
    const QList<QPair<int, qint64>> lateReplies = link->TakeLateReplies();
    for (const auto &late : lateReplies) {
        for (LoopListener *l : listeners)
            l->OnLateReply(late.first, late.second / 1e6);
    }
    QMutexLocker lock(&mutex);
    stats.lateReplies = link->LateReplyCount();
    stats.otherMasterRequests = link->OtherMasterRequests();
}

void RequestLoop::run()
{
    osThread.storeRelease(OsThreadId());
    std::unique_ptr<Link> link = CreateLink(linkSettings);
    link->SetWakeups(&stopping, stopWake.Fd(), InterruptWakeup().Fd(), [this] { Interrupted(); });
    {
        QString error;
        const bool ok = link->Open(&error);
        QMutexLocker lock(&mutex);
        openDone = true;
        openOk = ok;
        linkError = error;
        openWake.Notify();
        if (!ok) {
            lock.unlock();
            for (LoopListener *l : listeners)
                l->OnLoopEnd();
            return;
        }
    }
    withdrawable =
        reopenLink && api.SetDriverOption && api.SetDriverOption(DriverOptionWithdrawJobs, 0) == 1;
    const qint64 startNs = clock.nsecsElapsed();
    int attempts = 0;
    bool idleOnce = false;
    qint64 followUpUntil = -1;  // waiting for a front-end's next job, up to this time
    while (!stopping.loadAcquire()) {
        bool isDown = false;
        {
            QMutexLocker lock(&mutex);
            isDown = down;
        }
        if (isDown && !Reopen(link.get()))
            break;
        for (LoopListener *l : listeners)
            l->OnTurn();
        qint64 holdUntil = 0;
        {
            QMutexLocker lock(&mutex);
            holdUntil = holdUntilNs;
        }
        // A write or one-shot read goes out at once, held line or not: the driver serves those
        // before its cyclic reads (but for one read after five of them in a row).
        if (holdUntil > clock.nsecsElapsed() && !JobWaiting()) {
            // Woken early to stop, or for a listener's turn (a probe due); a hold for a taker
            // has no end of its own, so the turns come at least once a second all the same.
            const qint64 turn = NextTurnNs();
            const qint64 bound = qMin(holdUntil, clock.nsecsElapsed() + qint64(1000000000));
            const qint64 until = turn >= 0 ? qMin(turn, bound) : bound;
            Idle(until);
            SayIfHeldUp((clock.nsecsElapsed() - until) / 1000000);
            continue;
        }
        if (followUpUntil >= 0) {
            // Ends at once on a Wake() (new work queued), also one that came meanwhile.
            const qint64 until = followUpUntil;
            followUpUntil = -1;
            Idle(until);
        }
        SendFrame *frame = api.ComCommunication();
        if (!frame) {
            // The scheduler also answers null once at the end of a run of writes and one-shot
            // reads (its idle slot) while jobs wait; only a second null means there is none.
            if (!idleOnce) {
                idleOnce = true;
                continue;
            }
            for (LoopListener *l : listeners)
                l->OnIdle();
            bool woken = false;
            {
                // The flag and the eventfd change together: a Wake() between the two would
                // otherwise be cleared away while its flag stays set, and every later Wake()
                // would be lost.
                QMutexLocker lock(&mutex);
                woken = wakePending;
                wakePending = false;
                if (woken)
                    workWake.Clear();
            }
            if (!woken && !stopping.loadAcquire()) {
                // Every wait is bounded, a listener's turn or not.
                const qint64 turn = NextTurnNs();
                const qint64 bound = clock.nsecsElapsed() + qint64(10) * 1000000000;
                const qint64 until = turn >= 0 ? qMin(turn, bound) : bound;
                Idle(until);
                SayIfHeldUp((clock.nsecsElapsed() - until) / 1000000);
            }
            continue;
        }
        idleOnce = false;
        // Never trust a length beyond the bytes that are there.
        const int length = qBound(0, frame->requestLength, frame->request.size());
        const QByteArray request = frame->request.left(length);
        const int replyLength = frame->replyLength;
        const PlcVar job = frame->job;

        const Settle settle = link->SettleLine(job.station, request);
        if (Tracing() && settle.waitedMs > 0)
            Trace(QStringLiteral("%1 . waited %2 ms for a quiet line: station %3 owes a reply %4 "
                                 "(%5 stale characters dropped)")
                      .arg(Timestamp(clock.nsecsElapsed()))
                      .arg(settle.waitedMs)
                      .arg(job.station)
                      .arg(settle.partly ? QStringLiteral("that did not come whole")
                                         : QStringLiteral("that did not come in time"))
                      .arg(settle.discarded));
        SayNotes(link.get());
        if (stopping.loadAcquire())
            break;
        for (LoopListener *l : listeners)
            l->OnFrameSent(job);
        if (Tracing())
            Trace(QStringLiteral("%1 > %2  (%3)")
                      .arg(Timestamp(clock.nsecsElapsed()), FrameText(request), JobLabel(job)));
        attempts++;
        const qint64 timeoutMs = link->TimeoutMs(job.station);
        Exchange ex = link->Transact(request, replyLength, job.station);
        const qint64 rxNs = clock.nsecsElapsed();
        // A reply later than the wait for it could last: the time is the host's own pause.
        const bool heldUp =
            !ex.reply.isEmpty() && SayIfHeldUp((ex.doneAtNs - ex.sentAtNs) / 1000000 - timeoutMs);
        if (ex.aborted)
            break;
        bool withdraw = false;
        if (ex.linkLost && reopenLink) {
            const QString why = QStringLiteral("link %1 lost: %2")
                                    .arg(linkSettings.Describe(), link->FailureText());
            Console::Trace(QStringLiteral("dvphost: %1; opening it again, first in %2 s, then "
                                          "with a pause doubling up to %3 s")
                               .arg(why)
                               .arg(ReopenDelayMs(0) / 1000.0, 0, 'f', 2)
                               .arg(kReopenMaxMs / 1000));
            QMutexLocker lock(&mutex);
            down = true;
            ++losses;
            linkError = why;
            // The exchange ends as unanswered; what the link had of a reply is no reply to
            // trust.
            ex.reply.clear();
            withdraw = withdrawable;
            lock.unlock();
            // Their users are told now that these failed, not after the link is back.
            if (withdraw) {
                for (LoopListener *l : listeners)
                    l->OnWithdraw(why);
            }
        } else if (ex.linkLost) {
            const QString why = link->FailureText();
            {
                QMutexLocker lock(&mutex);
                lost = true;
                linkError = QStringLiteral("link %1 lost: %2").arg(linkSettings.Describe(), why);
            }
            for (LoopListener *l : listeners)
                l->OnLinkLost(why);
            break;
        }
        // An offline probe asks once: a station that stays dead costs one timeout per probe. A
        // job asked for that was on the wire as the link went is given up, not sent again once it
        // is back: its user has been told it failed. A cyclic read goes on as after a timeout.
        const bool singleTry = job.clientKind == singleTryKind || (withdraw && AskedFor(job));
        const int32_t retryLimit = comInfo->retryLimit;
        if (singleTry)
            comInfo->retryLimit = 0;
        PlcVar *done = api.DataCom(&ex.reply, ex.reply.size());
        if (singleTry)
            comInfo->retryLimit = retryLimit;
        if (withdraw)
            api.SetDriverOption(DriverOptionWithdrawJobs, 1);
        const int code = done ? done->resultCode : -1;
        const bool good = IsGoodResult(code);
        // A good reply to the first frame of a split job leaves the job in its list.
        const bool retired =
            done && code != 0 && !(good && comInfo->framesDone < comInfo->framesPlanned);
        TryReport tr;
        tr.diagnosis = linkSettings.modbusTcp ? DiagnoseModbusTcpReply(request, job.station,
                                                                       ex.reply, replyLength, good)
                                              : DiagnoseReply(request, job.station, ex.reply,
                                                              replyLength, good, linkSettings.rtu);
        tr.attempts = attempts;
        tr.timeoutMs = link->TimeoutMs(job.station);
        SayNotes(link.get());
        if (code != 0)
            attempts = 0;
        Count(job, code, retired, tr, ex, request.size(), clock.nsecsElapsed() - startNs, heldUp);
        if (followUpNs > 0 && retired && AskedFor(job)) {
            followUpUntil = clock.nsecsElapsed() + followUpNs;
            // A Wake() from before is for work the driver holds already (it is picked anyway);
            // only one from now on ends the wait early.
            QMutexLocker lock(&mutex);
            wakePending = false;
            workWake.Clear();
        }
        if (Tracing()) {
            QString rx =
                ex.reply.isEmpty() ? QStringLiteral("(%1)").arg(
                    replyLength ? QStringLiteral("no reply") : QStringLiteral("none expected"))
                                   : FrameText(ex.reply);
            QString outcome = QStringLiteral("result %1").arg(code);
            if (code == 0)
                outcome += QStringLiteral(" (retry %1 of %2: %3)")
                               .arg(comInfo->retryCount)
                               .arg(comInfo->retryLimit)
                               .arg(ReasonText(tr.diagnosis));
            else if (retired && !good)
                outcome += QStringLiteral(" (given up: %1)")
                               .arg(FailureText(tr.diagnosis, tr.timeoutMs, tr.attempts));
            else if (tr.diagnosis.kind == ReplyKind::Exception)
                outcome += QStringLiteral(" (%1)").arg(ReasonText(tr.diagnosis));
            // One arg() for all: a reply's text may hold %1..%4 of its own.
            Trace(QStringLiteral("%1 < %2  %3 ms  %4")
                      .arg(Timestamp(rxNs), rx,
                           QString::number((ex.doneAtNs - ex.sentAtNs) / 1e6, 'f', 1), outcome));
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
                l->OnRetired(finished, code, tr);
        }
    }
    {
        QMutexLocker lock(&mutex);
        stats.elapsedNs = clock.nsecsElapsed() - startNs;
    }
    for (LoopListener *l : listeners)
        l->OnLoopEnd();
}
