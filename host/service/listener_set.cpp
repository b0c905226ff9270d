/*
 * Passes each loop event on to the listeners in list order, and each trace line to the one
 * attached sink. A set or relay holds its own mutex for the whole of a call, so a change made from
 * another thread waits until the event or line under way has been delivered. The listeners are
 * held as plain pointers and are not deleted here.
 */
#include "listener_set.h"

void ListenerSet::Add(LoopListener *listener, int at)
{
    QMutexLocker lock(&mutex);
    // With three listeners, 3 inserts at the end, while -1 or 4 falls back to appending.
    if (at < 0 || at > listeners.size())
        listeners.append(listener);
    else
        listeners.insert(at, listener);
}

int ListenerSet::Remove(LoopListener *listener)
{
    QMutexLocker lock(&mutex);
    // Taken before the removal, since the index is what Add needs to put a replacement in the same
    // place.
    const int at = listeners.indexOf(listener);
    listeners.removeAll(listener);
    return at;
}

void ListenerSet::OnTurn()
{
    QMutexLocker lock(&mutex);
    for (LoopListener *l : listeners)
        l->OnTurn();
}

void ListenerSet::OnFrameSent(const PlcVar &job)
{
    QMutexLocker lock(&mutex);
    for (LoopListener *l : listeners)
        l->OnFrameSent(job);
}

void ListenerSet::OnRetired(const PlcVar &finished, int resultCode, const TryReport &last)
{
    QMutexLocker lock(&mutex);
    for (LoopListener *l : listeners)
        l->OnRetired(finished, resultCode, last);
}

void ListenerSet::OnCallback(int32_t clientKind, int32_t clientId, int32_t status)
{
    QMutexLocker lock(&mutex);
    for (LoopListener *l : listeners)
        l->OnCallback(clientKind, clientId, status);
}

void ListenerSet::OnLateReply(int station, double ms)
{
    QMutexLocker lock(&mutex);
    for (LoopListener *l : listeners)
        l->OnLateReply(station, ms);
}

void ListenerSet::OnIdle()
{
    QMutexLocker lock(&mutex);
    for (LoopListener *l : listeners)
        l->OnIdle();
}

void ListenerSet::OnLinkLost(const QString &why)
{
    QMutexLocker lock(&mutex);
    for (LoopListener *l : listeners)
        l->OnLinkLost(why);
}

void ListenerSet::OnWithdraw(const QString &why)
{
    QMutexLocker lock(&mutex);
    for (LoopListener *l : listeners)
        l->OnWithdraw(why);
}

void ListenerSet::OnInterrupt()
{
    QMutexLocker lock(&mutex);
    for (LoopListener *l : listeners)
        l->OnInterrupt();
}

void ListenerSet::OnLoopEnd()
{
    QMutexLocker lock(&mutex);
    for (LoopListener *l : listeners)
        l->OnLoopEnd();
}

qint64 ListenerSet::NextTurnNs() const
{
    QMutexLocker lock(&mutex);
    return EarliestTurnNs(listeners);
}

QString ListenerSet::Label(const PlcVar &job) const
{
    QMutexLocker lock(&mutex);
    // The first listener with a non-empty name wins, so list order decides between two that know
    // the job.
    for (const LoopListener *l : listeners) {
        const QString name = l->Label(job);
        if (!name.isEmpty())
            return name;
    }
    return QString();
}

void TraceRelay::Attach(std::function<void(const QString &)> sink)
{
    QMutexLocker lock(&mutex);
    target = std::move(sink);
    wanted = true;
}

void TraceRelay::Detach()
{
    QMutexLocker lock(&mutex);
    // Only the target is cleared: Wanted stays true after the first Attach, and Line drops what
    // arrives until the next one.
    target = nullptr;
}

bool TraceRelay::Wanted() const
{
    QMutexLocker lock(&mutex);
    return wanted;
}

void TraceRelay::Line(const QString &line) const
{
    // This mutex is not recursive and stays locked while the sink runs, so a sink that calls
    // Attach, Detach, Wanted or Line on this relay would deadlock.
    QMutexLocker lock(&mutex);
    if (target)
        target(line);
}
