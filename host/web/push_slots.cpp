/*
 * Two flags hold what waits, so marks of one kind repeated before a take yield one message.
 */
#include "push_slots.h"

void PushSlots::Mark(PushKind kind)
{
    (kind == PushKind::State ? state : health) = true;
}

bool PushSlots::Take(PushKind *kind)
{
    if (state) {
        state = false;
        *kind = PushKind::State;
        return true;
    }
    if (health) {
        health = false;
        *kind = PushKind::Health;
        return true;
    }
    return false;
}

qint64 PushSlots::TraceDropped(qint64 traceAdded, int shown)
{
    const qint64 fresh = traceSeen < 0 ? 0 : traceAdded - traceSeen;
    traceSeen = qMax(traceSeen, traceAdded);
    // With 10 seen, 25 added and 8 shown, 15 are fresh and 7 dropped; showing older lines again
    // cannot make it negative.
    return qMax<qint64>(0, fresh - qMax(0, shown));
}
