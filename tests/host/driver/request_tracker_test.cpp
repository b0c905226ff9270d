// The tracker when the loop withdraws the driver's jobs after a lost link: every job whose export
// had returned has failed (it is in the driver, and the withdrawal takes it out before anything
// more goes out), and only those; a job on the wire then may have reached the PLC.
#include "driver/request_tracker.h"

#include <gtest/gtest.h>

namespace {

PlcVar JobOf(int32_t kind, int32_t id)
{
    PlcVar v;
    v.clientKind = kind;
    v.clientId = id;
    v.direction = kind == KindWrite ? 1 : 0;
    return v;
}

TEST(RequestTracker, WithdrawalEndsTheQueuedJobsOnly)
{
    RequestTracker tracker(false);
    enum Stage { Registered, Queued, OnTheWire, Confirmed };
    struct {
        const char *what;
        int32_t kind;
        Stage stage;
        Outcome outcome;
        bool seen;
    } cases[] = {
        // Its export may still come after the withdrawal, and then it goes out: it waits on.
        {"export not returned", KindWrite, Registered, Outcome::Pending, false},
        {"queued write", KindWrite, Queued, Outcome::LinkLost, false},
        {"queued one-shot read", KindOnceRead, Queued, Outcome::LinkLost, false},
        {"write on the wire", KindWrite, OnTheWire, Outcome::LinkLost, true},
        {"write confirmed before", KindWrite, Confirmed, Outcome::Good, true},
    };
    QList<int32_t> ids;
    for (const auto &c : cases) {
        const int32_t id = tracker.NextId();
        ids << id;
        tracker.Register(c.kind, id, 1, QString::fromLatin1(c.what));
        if (c.stage >= Queued)
            tracker.MarkQueued(c.kind, id);
        if (c.stage >= OnTheWire)
            tracker.OnFrameSent(JobOf(c.kind, id));
        if (c.stage == Confirmed)
            tracker.OnRetired(JobOf(c.kind, id), 1, TryReport());
    }
    tracker.OnWithdraw(QStringLiteral("link tcp 127.0.0.1:1 lost: connection closed"));
    for (int i = 0; i < ids.size(); ++i) {
        const auto &c = cases[i];
        const Tracked t = tracker.Get(c.kind, ids.at(i));
        EXPECT_EQ(t.outcome, c.outcome) << c.what;
        EXPECT_EQ(t.seen, c.seen) << c.what;
        if (c.outcome == Outcome::LinkLost) {
            EXPECT_EQ(t.reason, QStringLiteral("link tcp 127.0.0.1:1 lost: connection closed"))
                << c.what;
        }
    }
    // A withdrawn job's wait is over; the one not yet queued is still its own.
    tracker.WaitAll({qMakePair(cases[1].kind, ids.at(1))}, 60000, 1000, nullptr);
    EXPECT_EQ(tracker.Get(KindWrite, ids.at(0)).outcome, Outcome::Pending);
    tracker.MarkQueued(KindWrite, ids.at(0));
    tracker.OnRetired(JobOf(KindWrite, ids.at(0)), 1, TryReport());
    EXPECT_EQ(tracker.Get(KindWrite, ids.at(0)).outcome, Outcome::Good);
}

}  // namespace
