// The job queues: the read, write and one-shot read lists, what the scheduler keeps about them,
// and the lock that guards it all. The state is reached only through Locked, which holds the
// lock for as long as it lives, so nothing of it can be touched unlocked.
//
// Lock order, the one rule between the driver's two locks: queues before copy. A holder of the
// queues' lock may store into or read the local copy (core/local_copy.h), whose lock is taken
// only inside its Store and Read; the local copy knows nothing of the queues (local_copy.h does
// not include this header), so it can never ask for their lock while holding its own.
#ifndef DVP_JOB_QUEUES_H
#define DVP_JOB_QUEUES_H

#include "dvpdriver.h"
#include "protocol/ascii_codec.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>

namespace dvp {

enum JobKind : int32_t {
    JobRead = 0,      // the read list
    JobWrite = 1,     // the write list
    JobOnceRead = 2,  // the one-shot read list
    JobNone = 100,    // no job served yet
};

class TestAccess;

// A host callback owed by the loop; called once the queues' lock is released, before the loop
// export returns, so the callback may call any export.
struct OwedCallback {
    int32_t clientKind;
    int32_t clientId;
    int32_t status;
};

// What SetDriverOption set: the framing new Modbus requests are built in (forwarding records and
// their answers always keep ASCII), and what the read-list rebuild plans with.
struct DriverSettings {
    const Framing *framing = &AsciiFraming();
    int32_t readPlan = DriverPlanSpans;
    int64_t charTimeNs = 1041667;
    int64_t turnaroundNs = 5000000;
};

// Everything the queues' lock guards.
struct QueueState {
    QList<PlcVar> reads;
    QList<PlcVar> writes;
    QList<PlcVar> onceReads;
    // The loop's position in the read list.
    int32_t readCyclePos = 0;
    // Bumped by every read-list rebuild; a cyclic read served from an older list does not
    // rotate the new one.
    uint32_t readListGeneration = 0;
    // The runs of writes and one-shot reads served in a row.
    int32_t writeStreak = 0;
    int32_t onceReadStreak = 0;
    // Whether the last reply failed (SetRegisterData reads it from other threads).
    bool lastReplyFailed = false;
    // The JobKind whose list head the loop is serving (picked, not yet retired), JobNone when
    // none: that head stays when the queued jobs are withdrawn.
    int32_t servingKind = JobNone;
    DriverSettings settings;

    // The list of a JobKind, null for JobNone.
    QList<PlcVar> *ListOf(int32_t kind);
    // Counts a job of that kind as served: a write or one-shot read lengthens its run, a cyclic
    // read ends both.
    void CountServed(int32_t kind);
    // Ends a one-shot request without success: removes every queued block of `block`'s request
    // (clientKind, clientId) and, for a request of the local node, owes one callback with
    // status 2 unless one is already owed for it.
    void FailOnceReadRequest(const PlcVar &block, int32_t localNode, QList<OwedCallback> &owed);
    // Drops the queued jobs of a station that stopped answering (every job in single-station
    // mode).
    void DropStationJobs(int32_t station, bool multiStation, int32_t localNode,
                         QList<OwedCallback> &owed);
    // Withdraws every queued write and one-shot read but a head being served; the one-shot
    // requests end as failed.
    void WithdrawJobs(int32_t localNode, QList<OwedCallback> &owed);
};

class JobQueues {
public:
    class Locked {
    public:
        explicit Locked(JobQueues &queues) : lock(&queues.mutex), state(queues.state) {}
        QueueState *operator->() const { return &state; }
        QueueState &operator*() const { return state; }

    private:
        QMutexLocker lock;
        QueueState &state;
    };

    Locked Lock() { return Locked(*this); }

private:
    friend class TestAccess;

    QMutex mutex;
    QueueState state;
};

}  // namespace dvp

#endif
