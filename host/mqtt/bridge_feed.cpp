#include "bridge_feed.h"

#include "commands/poll_controller.h"
#include "driver/outcome.h"
#include "names/address_syntax.h"
#include "wire/wakeup.h"

#include <QDateTime>

BridgeFeed::BridgeFeed(const DriverApi &a, const QList<BridgePoint> &list, WordOrder order,
                       const PollController *c)
    : api(a), points(list), wordOrder(order), controller(c)
{
    state.resize(points.size());
    for (int i = 0; i < points.size(); ++i) {
        const VarAddress &v = points.at(i).item.address;
        state[i].areaType = v.areaType;
        state[i].station = v.station;
        state[i].last = v.index + qMax(1, v.count) - 1;
        state[i].addressText = DriverAddressText(v.areaType, v.index);
        state[i].transferCount = TransferCount(v.areaType, v.count);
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

void BridgeFeed::ReadText(int i)
{
    const Item &item = points.at(i).item;
    const VarAddress &a = item.address;
    Point &p = state[i];
    QByteArray bytes;
    api.GetRegisterData(QString(), a.areaType, p.addressText, a.station, bytes, p.transferCount);
    // Most values stay as they were from one read to the next: their text is made again only
    // when the bytes change.
    if (p.hasText && bytes == p.bytes)
        return;
    const QStringList texts =
        ShowValueTexts(item, DecodeValues(a.areaType, bytes, a.count), wordOrder);
    p.text = texts.isEmpty() ? QString() : texts.first();
    p.bytes = bytes;
    p.hasText = true;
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
    for (int i = 0; i < state.size(); ++i) {
        Point &p = state[i];
        // A value of two registers is whole once the block with its last element is in.
        const bool covered = Covers(finished, p.areaType, p.station, p.last);
        if (!covered && !(wentOffline && p.station == finished.station))
            continue;
        ValueReading r;
        r.readMs = now;
        if (good && covered) {
            p.everRead = true;
            ReadText(i);
            r.quality = Quality::Good;
        } else {
            r.quality = offline      ? Quality::Offline
                        : p.everRead ? Quality::Stale
                                     : Quality::NeverRead;
        }
        r.hasValue = p.everRead;
        r.text = p.text;
        BridgeSample sample;
        sample.point = i;
        sample.reading = r;
        block.append(sample);
    }
    if (block.isEmpty())
        return;
    // Most readings repeat the last one: those the bridge takes as a time only, and the main
    // loop is woken only for a reply that brought something new.
    bool fresh = false;
    {
        QMutexLocker lock(&mutex);
        for (const BridgeSample &sample : qAsConst(block)) {
            Point &p = state[sample.point];
            if (p.queued && Repeats(sample.reading, p.lastQueued)) {
                readAgainMs[sample.point] = sample.reading.readMs;
                continue;
            }
            // One left out is not a point's last: the next reading goes again.
            p.queued = waiting.size() < kMostWaiting;
            if (!p.queued) {
                lost++;
                continue;
            }
            p.lastQueued = sample.reading;
            readAgainMs[sample.point] = -1;
            waiting.append(sample);
            fresh = true;
        }
    }
    block.clear();
    if (fresh && wake)
        wake->Notify();
}
