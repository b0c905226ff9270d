#include "bridge_feed.h"

#include "commands/poll_controller.h"
#include "driver/outcome.h"
#include "names/address_syntax.h"
#include "wire/wakeup.h"

#include <QDateTime>

#include <cstring>

BridgeFeed::BridgeFeed(const DriverApi &a, const QList<BridgePoint> &list, WordOrder order,
                       const PollController *c)
    : api(a), points(list), wordOrder(order), controller(c)
{
    state.resize(points.size());
    for (int i = 0; i < points.size(); ++i) {
        const VarAddress &v = points.at(i).item.address;
        state[i].areaType = v.areaType;
        state[i].station = v.station;
        state[i].first = v.index;
        state[i].count = v.count;
        state[i].last = v.index + qMax(1, v.count) - 1;
        offlineSaid.insert(v.station, false);
    }
    readAgainMs.fill(-1, points.size());
}

namespace {

// Whether a reading says nothing its point's last one did not: the bridge takes it only for its
// time.
bool Repeats(const ValueReading &r, const ValueReading &last)
{
    return r.hasValue == last.hasValue && r.quality == last.quality && r.text == last.text;
}

}  // namespace

void BridgeFeed::Queue(int point, const ValueReading &r)
{
    BridgeSample sample;
    sample.point = point;
    sample.reading = r;
    block.append(sample);
}

bool BridgeFeed::SameRun(int first, int64_t end, int next) const
{
    const Point &a = state.at(first);
    const Point &b = state.at(next);
    return b.areaType == a.areaType && b.station == a.station && b.first >= a.first
           && b.first <= end;
}

void BridgeFeed::ReadTexts(int from, int to, int64_t end)
{
    Point *const ps = state.data();
    const Point &head = ps[from];
    const int width = ValueWidth(head.areaType);
    QByteArray bytes;
    api.GetRegisterData(QString(), head.areaType, DriverAddressText(head.areaType, head.first),
                        head.station, bytes, TransferCount(head.areaType, int32_t(end - head.first)));
    for (int i = from; i < to; ++i) {
        Point &p = ps[i];
        const int at = qMin((p.first - head.first) * width, bytes.size());
        const int size = qMax(0, qMin(p.count * width, bytes.size() - at));
        // Most values stay as they were from one read to the next: their text is made again
        // only when the bytes change.
        if (p.hasText && p.bytes.size() == size
            && memcmp(p.bytes.constData(), bytes.constData() + at, size_t(size)) == 0)
            continue;
        p.bytes = bytes.mid(at, size);
        const Item &item = points.at(i).item;
        const QStringList texts =
            ShowValueTexts(item, DecodeValues(p.areaType, p.bytes, p.count), wordOrder);
        p.text = texts.isEmpty() ? QString() : texts.first();
        p.hasText = true;
    }
}

QList<BridgeSample> BridgeFeed::Take(qint64 *lostOut, QVector<qint64> *readAgainOut)
{
    QMutexLocker lock(&mutex);
    *lostOut = lost;
    lost = 0;
    QList<BridgeSample> out;
    out.swap(waiting);
    // Swapped, not copied: neither side allocates from one turn to the next.
    readAgainOut->swap(readAgainMs);
    readAgainMs.fill(-1, points.size());
    return out;
}

void BridgeFeed::OnRetired(const PlcVar &finished, int code, const TryReport &last)
{
    Q_UNUSED(last);
    if (finished.clientKind != 0)
        return;
    const bool good = IsGoodResult(code);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The controller took this reply in first: a station that has just gone silent is offline
    // now, and so is every value of it, not only those of this block.
    const bool offline = !good && controller->StationOffline(finished.station);
    const bool wentOffline = offline && !offlineSaid.value(finished.station);
    offlineSaid[finished.station] = offline;
    Point *const ps = state.data();
    const int n = state.size();
    for (int i = 0; i < n;) {
        Point &p = ps[i];
        // A value of two registers is whole once the block with its last element is in.
        const bool covered = Covers(finished, p.areaType, p.station, p.last);
        if (!covered && !(wentOffline && p.station == finished.station)) {
            ++i;
            continue;
        }
        ValueReading r;
        r.readMs = now;
        if (good && covered) {
            // The points of the block that lie side by side are read together.
            int to = i + 1;
            int64_t end = int64_t(p.first) + qMax(0, p.count);
            while (to < n && SameRun(i, end, to)
                   && Covers(finished, ps[to].areaType, ps[to].station, ps[to].last)) {
                end = qMax(end, int64_t(ps[to].first) + qMax(0, ps[to].count));
                ++to;
            }
            ReadTexts(i, to, end);
            r.quality = Quality::Good;
            r.hasValue = true;
            for (; i < to; ++i) {
                ps[i].everRead = true;
                r.text = ps[i].text;
                Queue(i, r);
            }
            continue;
        }
        r.quality = offline      ? Quality::Offline
                    : p.everRead ? Quality::Stale
                                 : Quality::NeverRead;
        r.hasValue = p.everRead;
        r.text = p.text;
        Queue(i, r);
        ++i;
    }
    if (block.isEmpty())
        return;
    // Most readings repeat the last one: those the bridge takes as a time only, and the main
    // loop is woken only for a reply that brought something new.
    bool fresh = false;
    {
        QMutexLocker lock(&mutex);
        qint64 *const again = readAgainMs.data();
        for (const BridgeSample &sample : qAsConst(block)) {
            Point &p = ps[sample.point];
            if (p.queued && Repeats(sample.reading, p.lastQueued)) {
                again[sample.point] = sample.reading.readMs;
                continue;
            }
            // One left out is not a point's last: the next reading goes again.
            p.queued = waiting.size() < kMostWaiting;
            if (!p.queued) {
                lost++;
                continue;
            }
            p.lastQueued = sample.reading;
            again[sample.point] = -1;
            waiting.append(sample);
            fresh = true;
        }
    }
    block.clear();
    if (fresh && wake)
        wake->Notify();
}
