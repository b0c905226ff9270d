#include "request_tracker.h"

#include <QThread>

RequestTracker::RequestTracker(bool multi) : multiStation(multi)
{
    clock.start();
}

int32_t RequestTracker::NextId()
{
    QMutexLocker lock(&mutex);
    const int32_t id = ++lastId;
    if (!collectors.isEmpty()) {
        if (QVector<int32_t> *ids = collectors.value(QThread::currentThreadId()))
            ids->append(id);
    }
    return id;
}

void RequestTracker::CollectIdsOfThisThread(QVector<int32_t> *ids)
{
    QMutexLocker lock(&mutex);
    if (ids)
        collectors.insert(QThread::currentThreadId(), ids);
    else
        collectors.remove(QThread::currentThreadId());
}

void RequestTracker::Register(int32_t kind, int32_t id, int32_t station, const QString &name)
{
    QMutexLocker lock(&mutex);
    Tracked t;
    t.kind = kind;
    t.id = id;
    t.station = station;
    t.name = name;
    t.queuedAtMs = clock.elapsed();
    jobs.insert(Key(kind, id), t);
}

void RequestTracker::MarkQueued(int32_t kind, int32_t id)
{
    QMutexLocker lock(&mutex);
    auto it = jobs.find(Key(kind, id));
    if (it == jobs.end())
        return;
    it->queued = true;
    it->queuedSeq = ++seq;
}

void RequestTracker::ResolveLocked(Tracked &t, Outcome outcome, int code)
{
    if (t.outcome != Outcome::Pending)
        return;
    t.outcome = outcome;
    t.resultCode = code;
    t.resolvedAtMs = clock.elapsed();
    changed.wakeAll();
}

void RequestTracker::Resolve(int32_t kind, int32_t id, Outcome outcome, int code)
{
    QMutexLocker lock(&mutex);
    auto it = jobs.find(Key(kind, id));
    if (it != jobs.end())
        ResolveLocked(*it, outcome, code);
}

Tracked RequestTracker::Get(int32_t kind, int32_t id) const
{
    QMutexLocker lock(&mutex);
    return jobs.value(Key(kind, id));
}

void RequestTracker::Forget(int32_t kind, int32_t id)
{
    QMutexLocker lock(&mutex);
    auto it = jobs.find(Key(kind, id));
    if (it != jobs.end() && it->outcome != Outcome::Pending)
        jobs.erase(it);
}

void RequestTracker::OnFrameSent(const PlcVar &job)
{
    QMutexLocker lock(&mutex);
    auto it = jobs.find(Key(job.clientKind, job.clientId));
    if (it == jobs.end())
        return;
    it->seen = true;
    it->suspectSinceMs = -1;
    inFlight = Key(job.clientKind, job.clientId);
}

void RequestTracker::OnRetired(const PlcVar &finished, int code, const TryReport &last)
{
    QMutexLocker lock(&mutex);
    inFlight = Key(0, 0);
    auto it = jobs.find(Key(finished.clientKind, finished.clientId));
    if (it != jobs.end()) {
        if (IsGiveUpResult(code) && it->outcome == Outcome::Pending) {
            it->reason = FailureText(last.diagnosis, last.timeoutMs, last.attempts);
            it->hint = FailureHint(last.diagnosis);
            it->silent = last.diagnosis.kind == ReplyKind::Silence;
        }
        if (it->kind == KindWrite)
            ResolveLocked(*it, IsGoodResult(code) ? Outcome::Good : Outcome::GivenUp, code);
        else if (IsGiveUpResult(code))
            // A failed block of a one-shot read: the request has failed whether or not its
            // callback still comes.
            ResolveLocked(*it, Outcome::GivenUp, code);
        else
            it->resultCode = code;
    }
    if (!IsGiveUpResult(code))
        return;
    // The driver has now emptied its queues of this station (of every station in
    // single-station mode); what it held of ours is gone unless it shows up on the wire.
    const qint64 now = clock.elapsed();
    const qint64 giveUpSeq = ++seq;
    for (Tracked &t : jobs) {
        if (t.outcome != Outcome::Pending || !t.queued || t.queuedSeq > giveUpSeq)
            continue;
        if (multiStation && t.station != finished.station)
            continue;
        t.seen = false;
        t.suspectSinceMs = now;
        t.idleSinceSuspect = false;
    }
    changed.wakeAll();
}

void RequestTracker::OnCallback(int32_t clientKind, int32_t clientId, int32_t status)
{
    QMutexLocker lock(&mutex);
    auto it = jobs.find(Key(clientKind, clientId));
    if (it == jobs.end() || it->kind != KindOnceRead)
        return;
    if (status == 1)
        ResolveLocked(*it, Outcome::Good, it->resultCode);
    else if (inFlight != Key(clientKind, clientId))
        // Not the job on the wire: the driver dropped it with its station's queue.
        ResolveLocked(*it, Outcome::Dropped, -1);
    // Otherwise the job's own give-up follows at once, with its result code.
}

void RequestTracker::OnIdle()
{
    QMutexLocker lock(&mutex);
    bool any = false;
    for (Tracked &t : jobs) {
        if (t.outcome == Outcome::Pending && t.suspectSinceMs >= 0 && !t.idleSinceSuspect) {
            t.idleSinceSuspect = true;
            any = true;
        }
    }
    if (any)
        changed.wakeAll();
}

void RequestTracker::OnLinkLost(const QString &why)
{
    QMutexLocker lock(&mutex);
    linkLost = true;
    for (Tracked &t : jobs) {
        if (t.outcome == Outcome::Pending) {
            ResolveLocked(t, Outcome::LinkLost, -1);
            t.reason = why;
        }
    }
    changed.wakeAll();
}

void RequestTracker::OnWithdraw(const QString &why)
{
    // A job whose export has returned is in the driver now, and the withdrawal that follows
    // takes it out before anything more is sent: it has failed. One whose export has not yet
    // returned may come after the withdrawal and go out: it keeps waiting for its own end (if
    // it was withdrawn, its wait ends unreported, which is as true).
    QMutexLocker lock(&mutex);
    for (Tracked &t : jobs) {
        if (t.outcome == Outcome::Pending && t.queued) {
            ResolveLocked(t, Outcome::LinkLost, -1);
            t.reason = why;
        }
    }
    changed.wakeAll();
}

void RequestTracker::OnInterrupt()
{
    QMutexLocker lock(&mutex);
    changed.wakeAll();
}

void RequestTracker::OnLoopEnd()
{
    QMutexLocker lock(&mutex);
    changed.wakeAll();
}

QString RequestTracker::Label(const PlcVar &job) const
{
    QMutexLocker lock(&mutex);
    return jobs.value(Key(job.clientKind, job.clientId)).name;
}

void RequestTracker::WaitAll(const QList<Key> &keys, qint64 timeoutMs, qint64 graceMs,
                             const volatile sig_atomic_t *interrupted)
{
    QMutexLocker lock(&mutex);
    const qint64 deadline = clock.elapsed() + timeoutMs;
    for (;;) {
        const qint64 now = clock.elapsed();
        bool pending = false;
        qint64 wakeAt = deadline;  // the next time a job's state changes by the clock
        for (const Key &k : keys) {
            auto it = jobs.find(k);
            if (it == jobs.end() || it->outcome != Outcome::Pending)
                continue;
            // Nothing left to send while it was suspected means the driver no longer holds it.
            if (it->suspectSinceMs >= 0
                && (it->idleSinceSuspect || now - it->suspectSinceMs >= graceMs)) {
                ResolveLocked(*it, Outcome::Dropped, -1);
                continue;
            }
            if (linkLost) {
                ResolveLocked(*it, Outcome::LinkLost, -1);
                continue;
            }
            if (interrupted && *interrupted) {
                ResolveLocked(*it, Outcome::Interrupted, -1);
                continue;
            }
            if (now >= deadline) {
                ResolveLocked(*it, Outcome::Unreported, -1);
                continue;
            }
            pending = true;
            if (it->suspectSinceMs >= 0)
                wakeAt = qMin(wakeAt, it->suspectSinceMs + graceMs);
        }
        if (!pending)
            return;
        // Woken by every report, Ctrl-C and the loop's end; a second at most all the same.
        changed.wait(&mutex, ulong(qBound<qint64>(1, wakeAt - now, 1000)));
    }
}

bool RequestTracker::JobWaiting() const
{
    // One whose station gave up since it was queued may be gone from the driver: it would hold
    // the line open for the cyclic reads until it counts as dropped.
    QMutexLocker lock(&mutex);
    for (const Tracked &t : jobs) {
        if (t.queued && t.outcome == Outcome::Pending && t.suspectSinceMs < 0)
            return true;
    }
    return false;
}
