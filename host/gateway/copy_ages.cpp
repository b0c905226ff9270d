/*
 * Remembers when the polling last read each element well, so that a reader can tell whether the
 * local copy is recent enough, and keeps exception codes of given-up one-shot jobs until they are
 * fetched. The constructor and TakeItems lay out the table from the polled items, OnRetired stamps
 * it, and Fresh checks it. One mutex guards both the times and the codes.
 */
#include "copy_ages.h"

#include "driver/outcome.h"
#include "driver/request_loop.h"

namespace {

// Both marks are negative, so they cannot be mistaken for a time, and TakeItems relies on
// kNeverRead being the larger.
const qint64 kUnpolled = -2;
const qint64 kNeverRead = -1;
// Exception codes kept for jobs whose waiter never asked (it gave up first): a bound.
const int kMaxExceptions = 4096;

}  // namespace

CopyAges::CopyAges(const QList<Item> &items, const RequestLoop *l)
    : loop(l), lastGood(Polled(items))
{
}

QHash<quint32, QVector<qint64>> CopyAges::Polled(const QList<Item> &items)
{
    QHash<quint32, QVector<qint64>> ages;
    for (const Item &item : items) {
        const VarAddress &a = item.address;
        QVector<qint64> &v = ages[Key(a.station, a.areaType)];
        if (v.isEmpty())
            v.fill(kUnpolled, AreaElementCount(a.areaType));
        for (int e = 0; e < a.count; ++e) {
            if (a.index + e >= 0 && a.index + e < v.size())
                v[a.index + e] = kNeverRead;
        }
    }
    return ages;
}

// Elements polled before and after keep their times; those no longer polled lose them. The new
// table is built before locking, to hold the mutex briefly.
void CopyAges::TakeItems(const QList<Item> &items)
{
    QHash<quint32, QVector<qint64>> next = Polled(items);
    QMutexLocker lock(&mutex);
    for (auto it = next.begin(); it != next.end(); ++it) {
        const auto was = lastGood.constFind(it.key());
        if (was == lastGood.constEnd() || was->size() != it->size())
            continue;
        for (int e = 0; e < it->size(); ++e) {
            if ((*it)[e] == kNeverRead && was->at(e) > kNeverRead)
                (*it)[e] = was->at(e);
        }
    }
    lastGood.swap(next);
}

// One stale or unread element fails the whole range. sinceNs must come from the clock of
// loop->NowNs(), which made the stamps.
bool CopyAges::Fresh(int32_t station, int32_t areaType, int32_t index, int32_t count,
                     qint64 sinceNs) const
{
    QMutexLocker lock(&mutex);
    auto it = lastGood.constFind(Key(station, areaType));
    if (it == lastGood.constEnd() || count < 1 || index < 0 || index + count > it->size())
        return false;
    for (int e = index; e < index + count; ++e) {
        const qint64 t = it->at(e);
        if (t < 0 || t < sinceNs)
            return false;
    }
    return true;
}

bool CopyAges::Polled(int32_t station, int32_t areaType) const
{
    QMutexLocker lock(&mutex);
    return lastGood.contains(Key(station, areaType));
}

// Hands a code out once: a second call for the same job returns -1.
int CopyAges::TakeException(int32_t kind, int32_t id)
{
    QMutexLocker lock(&mutex);
    const auto key = qMakePair(kind, id);
    const int code = exceptions.value(key, -1);
    exceptions.remove(key);
    return code;
}

void CopyAges::OnRetired(const PlcVar &finished, int code, const TryReport &last)
{
    QMutexLocker lock(&mutex);
    if (finished.clientKind == KindOnceRead || finished.clientKind == KindWrite) {
        if (IsGiveUpResult(code) && last.diagnosis.kind == ReplyKind::Exception) {
            if (exceptions.size() >= kMaxExceptions)
                exceptions.clear();
            exceptions.insert(qMakePair(finished.clientKind, finished.clientId),
                              last.diagnosis.exceptionCode);
        }
        // One-shot jobs end here, so even a good one leaves the ages untouched.
        return;
    }
    if (finished.clientKind != 0 || !IsGoodResult(code))
        return;
    auto it = lastGood.find(Key(finished.station, finished.areaType));
    if (it == lastGood.end())
        return;
    // Bit reads count 8-bit groups.
    const int64_t span =
        finished.areaType <= AreaCBit ? int64_t(finished.count) * 8 : int64_t(finished.count);
    const qint64 now = loop->NowNs();
    // A bit read of count 2 at address 8 stamps elements 8 to 23, cut off at the area's end. The
    // 64-bit sum cannot overflow.
    const int64_t end = qMin<int64_t>(int64_t(finished.address) + span, it->size());
    for (int64_t e = qMax<int64_t>(finished.address, 0); e < end; ++e) {
        if (it->at(int(e)) != kUnpolled)
            (*it)[int(e)] = now;
    }
}
