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
        offlineSaid.insert(v.station, false);
    }
}

void BridgeFeed::ReadText(int i)
{
    const Item &item = points.at(i).item;
    const VarAddress &a = item.address;
    QByteArray bytes;
    api.GetRegisterData(QString(), a.areaType, DriverAddressText(a.areaType, a.index), a.station,
                        bytes, TransferCount(a.areaType, a.count));
    Point &p = state[i];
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

void BridgeFeed::Add(int point, const ValueReading &r)
{
    QMutexLocker lock(&mutex);
    if (waiting.size() >= kMostWaiting) {
        lost++;
        return;
    }
    BridgeSample s;
    s.point = point;
    s.reading = r;
    waiting.append(s);
    if (wake)
        wake->Notify();
}

QList<BridgeSample> BridgeFeed::Take(qint64 *lostOut)
{
    QMutexLocker lock(&mutex);
    *lostOut = lost;
    lost = 0;
    QList<BridgeSample> out;
    out.swap(waiting);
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
        Add(i, r);
    }
}
