#include "core/job_queues.h"

namespace dvp {

namespace {

bool SameRequest(const PlcVar &a, const PlcVar &b)
{
    return a.clientKind == b.clientKind && a.clientId == b.clientId;
}

}  // namespace

QList<PlcVar> *QueueState::ListOf(int32_t kind)
{
    switch (kind) {
    case JobWrite: return &writes;
    case JobOnceRead: return &onceReads;
    case JobRead: return &reads;
    default: return nullptr;
    }
}

void QueueState::CountServed(int32_t kind)
{
    if (kind == JobWrite) {
        ++writeStreak;
    } else if (kind == JobOnceRead) {
        ++onceReadStreak;
    } else {
        writeStreak = 0;
        onceReadStreak = 0;
    }
}

void QueueState::FailOnceReadRequest(const PlcVar &block, int32_t localNode,
                                     QList<OwedCallback> &owed)
{
    // The relayed path keeps no callbacks and its blocks stay as they are.
    if (block.ownerNode != localNode)
        return;
    // The request has failed: its other blocks would only end in a second callback.
    for (int i = onceReads.size() - 1; i >= 0; --i) {
        if (SameRequest(onceReads.at(i), block))
            onceReads.removeAt(i);
    }
    for (const OwedCallback &c : owed) {
        if (c.clientKind == block.clientKind && c.clientId == block.clientId)
            return;
    }
    owed.append({block.clientKind, block.clientId, 2});
}

void QueueState::DropStationJobs(int32_t station, bool multiStation, int32_t localNode,
                                 QList<OwedCallback> &owed)
{
    // Single-station mode has one station: every queued job goes.
    QList<PlcVar> dropped;
    for (int i = onceReads.size() - 1; i >= 0; --i) {
        if (!multiStation || onceReads.at(i).station == station)
            dropped.prepend(onceReads.takeAt(i));
    }
    // Each dropped request is told once; its blocks left for other stations go with it.
    for (const PlcVar &v : dropped)
        FailOnceReadRequest(v, localNode, owed);
    if (multiStation) {
        for (int i = writes.size() - 1; i >= 0; --i) {
            if (writes.at(i).station == station)
                writes.removeAt(i);
        }
    } else {
        writes.clear();
    }
}

void QueueState::WithdrawJobs(int32_t localNode, QList<OwedCallback> &owed)
{
    // A head being served stays, and so does the rest of its one-shot request: it ends as it
    // would, its callback included.
    if (servingKind == JobWrite && !writes.isEmpty())
        writes.erase(writes.begin() + 1, writes.end());
    else
        writes.clear();
    const bool keepHead = servingKind == JobOnceRead && !onceReads.isEmpty();
    QList<PlcVar> kept, withdrawn;
    for (const PlcVar &v : onceReads)
        (keepHead && SameRequest(v, onceReads.first()) ? kept : withdrawn).append(v);
    onceReads = kept;
    for (const PlcVar &v : withdrawn)
        FailOnceReadRequest(v, localNode, owed);
}

}  // namespace dvp
