// The communication thread: runs the driver's request/reply loop over the link, as the calling
// contract asks (ComCommunication and DataCom on this one thread only, in turn).
#ifndef DVPHOST_REQUEST_LOOP_H
#define DVPHOST_REQUEST_LOOP_H

#include "driver_loader.h"
#include "loop_listener.h"
#include "stats.h"
#include "wire/link.h"
#include "wire/wakeup.h"

#include <QAtomicInt>
#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QStringList>
#include <QThread>

#include <csignal>
#include <functional>

// The kernel's id of the calling thread.
int OsThreadId();
// Waits, a bounded time, until the kernel no longer knows thread tid (from OsThreadId; 0: none):
// by then it has run its thread-local destructors, Qt's among them. QThread::wait() returns
// before, and a process that exits then loses that data.
void WaitThreadGone(int tid);

class RequestLoop : public QThread {
public:
    RequestLoop(const DriverApi &api, ComInfo *info, const LinkSettings &link, bool trace);
    ~RequestLoop() override;

    // Before Start() only.
    void AddListener(LoopListener *listener) { listeners.append(listener); }
    void RemoveListener(LoopListener *listener);
    // Jobs of this clientKind get one try whatever ComInfo::retryLimit says (offline probes).
    void SetSingleTryKind(int32_t kind) { singleTryKind = kind; }
    // Also hands every trace line to sink (on the communication thread), with or without --trace;
    // while open() says false (any thread may change its answer) the sink gets none and, without
    // --trace, no line is formatted.
    void SetTraceSink(std::function<void(const QString &)> sink,
                      std::function<bool()> open = nullptr)
    {
        traceSink = std::move(sink);
        traceOpen = std::move(open);
    }
    // A lost link is opened again, with a growing pause between tries (said on stderr), instead
    // of ending the loop: the exchange under way ends as if unanswered, and nothing more is sent
    // until the link is back. The writes and one-shot reads the driver holds are withdrawn at the
    // loss (the one on the wire given up) and again before the first frame once the link is
    // back, the listeners told first (OnWithdraw): a user told a job failed never sees it done
    // late. A cyclic read on the wire goes out again. Before Start() only.
    void SetReopenLink(bool on) { reopenLink = on; }
    // After a write or one-shot read ended, waits up to ns for the next such job before a read
    // of the read list takes the line: a client that asks again as soon as it has its answer
    // then waits for its own transaction only, not for a cyclic one that went out meanwhile.
    // Before Start() only; 0 (the default) waits none.
    void SetFollowUpWait(qint64 ns) { followUpNs = ns; }

    // Starts the thread, which opens the link; false (with the reason) when it cannot, or when
    // *interrupted turned non-zero first.
    bool Start(QString *error, const volatile sig_atomic_t *interrupted);
    // Ends the loop at once (a wait under way ends on the stop) and waits until the thread has
    // ended, its thread-local clean-up included. On the thread that called Start() only.
    void Stop();
    // Sends nothing more: the loop ends after the exchange under way. Any thread, a listener
    // on the loop's own included.
    void Finish();
    // New user work was queued: stop idling.
    void Wake();
    // Sends nothing before this time on the loop's clock (poll --interval).
    void HoldUntil(qint64 ns);
    // True once the link has failed for good; the loop has then ended.
    bool LinkLost(QString *why) const;
    // With SetReopenLink: true while the link is lost and being opened again (why it was lost).
    bool LinkDown(QString *why) const;
    // How many times the link was lost so far (a loss and its end between two looks shows here).
    int LinkLosses() const;
    // True when the link was opened (the loop ran).
    bool Opened() const;
    // Figures so far; complete once Stop() has returned.
    Stats TakeStats() const;
    // Nanoseconds on the loop's clock (the trace's time base).
    qint64 NowNs() const { return clock.nsecsElapsed(); }

    // The driver's callback lands here (any thread the driver calls it on).
    static void DriverCallback(int32_t tag, int32_t clientKind, int32_t clientId, int32_t status);

protected:
    void run() override;

private:
    void Trace(const QString &line) const;
    // Sleeps until untilNs on the loop's clock (-1: until woken), or new work, a stop, Ctrl-C.
    void Idle(qint64 untilNs);
    // The earliest turn a listener asked for, -1 when none did.
    qint64 NextTurnNs() const;
    bool JobWaiting() const;
    void Interrupted();
    // Says once what the link found out about a station (a late one), counts late replies.
    void SayNotes(Link *link);
    bool SinkOpen() const { return traceSink && (!traceOpen || traceOpen()); }
    bool Tracing() const { return trace || SinkOpen(); }
    QString Timestamp(qint64 ns) const;
    QString JobLabel(const PlcVar &job) const;
    // heldUp: the reply's time is the process's own pause, not the PLC's: not a response time.
    void Count(const PlcVar &job, int code, bool retired, const TryReport &tr, const Exchange &ex,
               int requestChars, qint64 elapsedNs, bool heldUp);
    // Says (and counts) that the loop was held up, when a wait ended lateMs late; true then.
    bool SayIfHeldUp(qint64 lateMs);
    // Opens the lost link again, pausing before each try, and withdraws what was queued while
    // it was down; false when the loop stops first.
    bool Reopen(Link *link);
    // Tells the listeners, then withdraws the driver's queued writes and one-shot reads.
    void WithdrawJobs(const QString &why);

    const DriverApi api;
    ComInfo *const comInfo;
    const LinkSettings linkSettings;
    const bool trace;
    QList<LoopListener *> listeners;
    int32_t singleTryKind = -1;
    std::function<void(const QString &)> traceSink;
    std::function<bool()> traceOpen;
    bool reopenLink = false;
    bool withdrawable = false;  // the driver withdraws jobs (DriverOptionWithdrawJobs)
    qint64 followUpNs = 0;

    mutable QMutex mutex;
    bool openDone = false;
    bool openOk = false;
    bool wakePending = false;
    QString linkError;
    bool lost = false;
    bool down = false;  // lost and being reopened
    int losses = 0;
    qint64 holdUntilNs = 0;
    QAtomicInt stopping;
    Wakeup stopWake;  // readable once stopping
    Wakeup workWake;  // readable while a Wake() is not yet taken
    Wakeup openWake;  // readable once the link's opening ended
    bool interruptSeen = false;
    Stats stats;
    qint64 newsSeen = 0;  // Link::News() as SayNotes last took it
    QStringList pendingTrace;
    QElapsedTimer clock;
    // The kernel's id of the thread, 0 before it ran: QThread::wait() returns before the thread
    // has released its Qt data, and a process that exits then loses that data (Qt deletes its
    // thread-data key at exit, so the thread's own clean-up never runs). Stop() waits for the
    // id to be gone. A QThread all the same, since socket notifiers work on no other thread.
    QAtomicInt osThread;
};

#endif
