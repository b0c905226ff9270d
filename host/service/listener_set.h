// What the request loop tells the front-ends of a run, switchable while the loop runs: the
// loop's own list of listeners is fixed once it runs, so a run hands it this one set, and a
// reload (SIGHUP) swaps the poll controller and the front-ends' listeners in it; the same for
// the trace lines the console shows.
#ifndef DVPHOST_SERVICE_LISTENER_SET_H
#define DVPHOST_SERVICE_LISTENER_SET_H

#include "driver/loop_listener.h"

#include <QList>
#include <QMutex>
#include <QRecursiveMutex>

#include <atomic>
#include <functional>

class ListenerSet : public LoopListener {
public:
    // From the main thread, at any time: once Remove returns, the listener is told nothing more.
    // Add puts it at `at` (as Remove told where one was), or last; the order is the order the
    // listeners are told in.
    void Add(LoopListener *listener, int at = -1);
    // Where it was, or -1.
    int Remove(LoopListener *listener);

    void OnTurn() override;
    void OnFrameSent(const PlcVar &job) override;
    void OnRetired(const PlcVar &finished, int resultCode, const TryReport &last) override;
    void OnCallback(int32_t clientKind, int32_t clientId, int32_t status) override;
    void OnLateReply(int station, double ms) override;
    void OnIdle() override;
    void OnLinkLost(const QString &why) override;
    void OnWithdraw(const QString &why) override;
    void OnInterrupt() override;
    void OnLoopEnd() override;
    qint64 NextTurnNs() const override;
    QString Label(const PlcVar &job) const override;

private:
    // Recursive: a listener's call may come back to the set (a label asked while tracing).
    mutable QRecursiveMutex mutex;
    QList<LoopListener *> listeners;
};

// The trace lines, to whichever front-end shows them now (none: dropped).
class TraceRelay {
public:
    void Attach(std::function<void(const QString &)> sink);
    void Detach();
    // Whether a front-end asked for the lines (the loop formats them only then).
    bool Wanted() const;
    // Whether the front-end shows the lines now (it may want them only while someone looks);
    // the loop asks before each line, from its own thread.
    void Flow(bool on) { flowing.store(on); }
    bool Flowing() const { return flowing.load(); }
    void Line(const QString &line) const;

private:
    mutable QMutex mutex;
    std::function<void(const QString &)> target;
    bool wanted = false;
    std::atomic<bool> flowing{true};
};

#endif
