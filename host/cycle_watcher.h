// Counts the read list's cycles for poll: the list rotates one block per retired cyclic read
// (good or given up), so the blocks come round in a fixed order; a cycle ends with the block
// that precedes the first one seen.
#ifndef DVPHOST_CYCLE_WATCHER_H
#define DVPHOST_CYCLE_WATCHER_H

#include "request_loop.h"

#include <QList>
#include <QMutex>
#include <QWaitCondition>

struct BlockKey {
    int32_t areaType = 0, station = 0, address = 0, count = 0;
    bool operator==(const BlockKey &o) const
    {
        return areaType == o.areaType && station == o.station && address == o.address
               && count == o.count;
    }
};

struct CycleReport {
    qint64 cycle = 0;
    QList<BlockKey> failed;  // blocks given up during the cycle
};

// True when a block given up covers any of the variable's elements.
bool BlockCovers(const BlockKey &block, int32_t areaType, int32_t station, int32_t index,
                 int32_t count);

class CycleWatcher : public LoopListener {
public:
    void OnRetired(const PlcVar &finished, int resultCode) override;
    // Waits up to timeoutMs for the next completed cycle; false when none came.
    bool Next(int timeoutMs, CycleReport *report);
    qint64 Completed() const;

private:
    void Publish();

    mutable QMutex mutex;
    QWaitCondition ready;
    bool haveFirst = false;
    bool learned = false;  // the block that ends a cycle is known
    BlockKey first, last, previous;
    QList<BlockKey> failed;
    QList<CycleReport> reports;
    qint64 completed = 0;
};

#endif
