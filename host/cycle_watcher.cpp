#include "cycle_watcher.h"

bool BlockCovers(const BlockKey &b, int32_t areaType, int32_t station, int32_t index, int32_t count)
{
    if (b.areaType != areaType || b.station != station)
        return false;
    // Read blocks of the bit areas count 8-bit groups.
    const int64_t span = areaType <= AreaCBit ? int64_t(b.count) * 8 : b.count;
    return int64_t(index) < int64_t(b.address) + span && int64_t(b.address) < int64_t(index) + count;
}

void CycleWatcher::OnRetired(const PlcVar &finished, int resultCode)
{
    // The read list's entries are the only jobs with clientKind 0; dvphost queues none.
    if (finished.clientKind != 0)
        return;
    BlockKey key;
    key.areaType = finished.areaType;
    key.station = finished.station;
    key.address = finished.address;
    key.count = finished.count;
    QMutexLocker lock(&mutex);
    if (!haveFirst) {
        haveFirst = true;
        first = key;
    } else if (!learned && key == first) {
        // The first block is back: the block before it closes every later cycle. The first
        // cycle is reported now, one block late.
        learned = true;
        last = previous;
        Publish();
    }
    if (IsGiveUpResult(resultCode))
        failed.append(key);
    if (learned && key == last)
        Publish();
    previous = key;
}

void CycleWatcher::Publish()
{
    CycleReport r;
    r.cycle = ++completed;
    r.failed = failed;
    reports.append(r);
    failed.clear();
    ready.wakeAll();
}

bool CycleWatcher::Next(int timeoutMs, CycleReport *report)
{
    QMutexLocker lock(&mutex);
    if (reports.isEmpty())
        ready.wait(&mutex, ulong(qMax(timeoutMs, 0)));
    if (reports.isEmpty())
        return false;
    *report = reports.takeFirst();
    return true;
}

qint64 CycleWatcher::Completed() const
{
    QMutexLocker lock(&mutex);
    return completed;
}
