#include "poll_controller.h"

#include "driver/outcome.h"
#include "driver/request_loop.h"
#include "wire/wakeup.h"

#include <QHash>

#include <limits>

namespace {

const int32_t kLocalNode = 1;
// Reports that may wait for their taker: memory stays bounded whatever the reader does.
const int kWaitingReports = 4;
// Holding for ever: until the taker catches up, or after the last cycle asked for.
const qint64 kHoldForEverNs = std::numeric_limits<qint64>::max() / 2;

// The elements a read block spans: read blocks of the bit areas count 8-bit groups.
int64_t BlockSpan(const PlcVar &block)
{
    return block.areaType <= AreaCBit ? int64_t(block.count) * 8 : block.count;
}

}  // namespace

bool Covers(const PlcVar &block, int32_t areaType, int32_t station, int32_t index)
{
    if (block.areaType != areaType || block.station != station)
        return false;
    const int64_t span = BlockSpan(block);
    return index >= block.address && int64_t(index) < int64_t(block.address) + span;
}

std::unique_ptr<VarDef> ReadListRecord(const VarAddress &v)
{
    std::unique_ptr<VarDef> d(new VarDef);
    d->areaType = uint8_t(v.areaType);
    d->station = uint8_t(v.station);
    d->addressText = DriverAddressText(v.areaType, v.index);
    d->hostText = v.text;
    d->count = v.count;  // counters, not halves, for the 32-bit counter values
    return d;
}

namespace {

// Whether the block reaches any element of the item.
bool Reaches(const PlcVar &block, const VarAddress &item)
{
    if (block.areaType != item.areaType || block.station != item.station)
        return false;
    const int64_t span = BlockSpan(block);
    return int64_t(item.index) + item.count > block.address
           && int64_t(item.index) < int64_t(block.address) + span;
}

}  // namespace

namespace {
// Made once: CSV and JSON ask for one per row and cycle. Last: for no status of the list.
const QString kStatusKeys[] = {QStringLiteral("ok"),           QStringLiteral("stale"),
                               QStringLiteral("no-reply-yet"), QStringLiteral("refused"),
                               QStringLiteral("offline"),      QString()};
}  // namespace

const QString &ValueStatusKey(ValueStatus status)
{
    const size_t last = sizeof kStatusKeys / sizeof kStatusKeys[0] - 1;
    static_assert(size_t(ValueStatus::Offline) + 1 == last, "a key per status");
    return kStatusKeys[qMin(size_t(status), last)];
}

PollController::PollController(const DriverApi &a, RequestLoop *l, const QList<Item> &list,
                               WordOrder order, const PollSettings &s)
    : api(a), loop(l), items(list), wordOrder(order), settings(s)
{
    for (int i = 0; i < items.size(); ++i) {
        const VarAddress &v = items.at(i).address;
        records.push_back(ReadListRecord(v));
        // The rows' station, name and unit stay: made once, not per cycle.
        const QList<ShownValue> values = ShowValues(items.at(i), {}, wordOrder);
        shown.emplace_back();
        shown.back().values = values.size();
        for (const ShownValue &value : values) {
            PolledValue row;
            row.station = v.station;
            row.name = value.name;
            row.unit = items.at(i).view.unit;
            shownRows.append(row);
        }
        for (int e = 0; e < v.count; ++e) {
            Row r;
            r.item = i;
            r.station = v.station;
            r.areaType = v.areaType;
            r.index = v.index + e;
            rows.append(r);
        }
        inList.append(true);
        dueNs.append(0);
        Station &st = stations[v.station];
        if (st.probeItem < 0)
            st.probeItem = i;
    }
    shownStatus.resize(size_t(shownRows.size()));
}

void PollController::Begin()
{
    QMutexLocker lock(&mutex);
    startNs = loop->NowNs();
    cycleStartNs = startNs;
    RebuildLocked();
    CountPendingLocked();
}

void PollController::CarryOver(const PollController &old)
{
    QMutexLocker theirs(&old.mutex);
    QMutexLocker lock(&mutex);
    QHash<QString, const Row *> known;
    for (const Row &r : old.rows)
        known.insert(QStringLiteral("%1/%2/%3").arg(r.station).arg(r.areaType).arg(r.index), &r);
    for (Row &r : rows) {
        const Row *was =
            known.value(QStringLiteral("%1/%2/%3").arg(r.station).arg(r.areaType).arg(r.index));
        if (!was)
            continue;
        r.everRead = was->everRead;
        r.failed = was->failed;
        r.refused = was->refused;
        r.reason = was->reason;
    }
    for (Shown &item : shown)
        item.changed = true;
    anyGood = old.anyGood;
}

void PollController::RebuildLocked()
{
    QList<VarDef *> defs;
    for (int i = 0; i < items.size(); ++i) {
        if (inList.at(i) && !stations.value(items.at(i).address.station).offline)
            defs.append(records[size_t(i)].get());
    }
    api.ReCreatReadVarList(&defs);
}

void PollController::CountPendingLocked(bool noneCovered)
{
    pending = 0;
    int first = 0;
    for (int i = 0; i < items.size(); ++i) {
        const VarAddress &a = items.at(i).address;
        const int at = first;
        first += a.count;
        const auto st = stations.constFind(a.station);
        if (!inList.at(i) || (st != stations.constEnd() && st->offline))
            continue;
        if (noneCovered) {
            pending += a.count;
            continue;
        }
        for (int k = at; k < first; ++k)
            pending += rows.at(k).covered ? 0 : 1;
    }
}

bool PollController::Next(int timeoutMs, PollReport *report)
{
    QMutexLocker lock(&mutex);
    if (reports.isEmpty())
        ready.wait(&mutex, ulong(qMax(timeoutMs, 0)));
    if (reports.isEmpty())
        return false;
    *report = reports.takeFirst();
    // Polling held for the taker waits on an event: room now, so the loop looks again.
    if (heldForTaker)
        loop->Wake();
    return true;
}

qint64 PollController::Completed() const
{
    QMutexLocker lock(&mutex);
    return completed;
}

qint64 PollController::HeldBackMs() const
{
    QMutexLocker lock(&mutex);
    qint64 ns = heldNs;
    if (heldForTaker)
        ns += loop->NowNs() - heldSinceNs;
    return ns / 1000000;
}

PollReport PollController::Snapshot() const
{
    QMutexLocker lock(&mutex);
    return ReportLocked(0, loop->NowNs());
}

bool PollController::NeverAnswered() const
{
    QMutexLocker lock(&mutex);
    for (const Row &r : rows) {
        if (!r.everRead)
            return true;
    }
    return false;
}

bool PollController::AnyGivenUp() const
{
    QMutexLocker lock(&mutex);
    return givenUp;
}

bool PollController::NothingAnswered() const
{
    QMutexLocker lock(&mutex);
    return !anyGood && anySilence;
}

QStringList PollController::Failures() const
{
    QMutexLocker lock(&mutex);
    QStringList out;
    for (auto it = failures.constBegin(); it != failures.constEnd(); ++it)
        out << it.value();
    return out;
}

qint64 PollController::LastCycleStartNs() const
{
    QMutexLocker lock(&mutex);
    return lastCycleStartNs;
}

bool PollController::StationOffline(int32_t station) const
{
    QMutexLocker lock(&mutex);
    return stations.value(station).offline;
}

namespace {

QString DetailText(ValueStatus status, bool failed, const QString &why)
{
    switch (status) {
    case ValueStatus::Ok: return QString();
    case ValueStatus::Offline: return why;
    // It answers every time: no reply is coming, the station refuses the request.
    case ValueStatus::Refused: return QStringLiteral("refused (%1)").arg(why);
    case ValueStatus::NoReplyYet:
        return failed ? QStringLiteral("no reply yet (%1)").arg(why)
                      : QStringLiteral("no reply yet");
    case ValueStatus::Stale: return QStringLiteral("stale (%1)").arg(why);
    }
    return QString();
}

}  // namespace

QDateTime PollController::LocalNowLocked() const
{
    // A zone changes its offset on a whole second: within one the offset holds.
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    const qint64 second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    if (second != offsetSecond) {
        utcOffsetS = QDateTime::fromMSecsSinceEpoch(ms).offsetFromUtc();
        offsetSecond = second;
    }
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, utcOffsetS);
}

PollReport PollController::ReportLocked(qint64 cycle, qint64 nowNs) const
{
    PollReport report;
    report.cycle = cycle;
    report.elapsedMs = (nowNs - startNs) / 1000000;
    report.wallClock = LocalNowLocked();
    // Written through operator[] only where something changed: a report still holding the
    // last rows costs one copy, one that holds none costs nothing.
    int row = 0;
    int k = 0;  // the shown row
    for (int i = 0; i < items.size(); ++i) {
        const Item &item = items.at(i);
        const VarAddress &a = item.address;
        QByteArray bytes;
        api.GetRegisterData(QString(), a.areaType, records[size_t(i)]->addressText, a.station,
                            bytes, TransferCount(a.areaType, a.count));
        Shown &last = shown[size_t(i)];
        const bool fresh = !last.made || last.bytes != bytes;
        // Most items are as they were: neither their values nor their status changed.
        if (!fresh && !last.changed) {
            row += a.count;
            k += last.values;
            continue;
        }
        last.changed = false;
        if (fresh) {
            QStringList texts =
                ShowValueTexts(item, DecodeValues(a.areaType, bytes, a.count), wordOrder);
            // A text that stays keeps its shared copy: a view knows it by that at once.
            for (int j = 0; j < texts.size() && j < last.texts.size(); ++j) {
                if (texts.at(j) == last.texts.at(j))
                    texts[j] = last.texts.at(j);
            }
            last.texts = texts;
            last.bytes = bytes;
            last.made = true;
        }
        const QStringList &texts = last.texts;
        const Station &st = *stations.constFind(a.station);
        const int values = last.values;
        // The elements behind each shown value: two for a register pair, one otherwise.
        const int per = values == 0 ? a.count : qMax(1, a.count / values);
        for (int j = 0; j < values; ++j, ++k) {
            bool everRead = true, failed = false, refused = false;
            const QString *reason = nullptr;
            for (int e = j * per; e < (j + 1) * per && e < a.count; ++e) {
                const Row &r = rows.at(row + e);
                everRead = everRead && r.everRead;
                if (r.failed && !failed) {
                    failed = true;
                    refused = r.refused;
                    reason = &r.reason;
                }
            }
            static const QString none;
            const QString *why = reason ? reason : &none;
            ValueStatus status = ValueStatus::Ok;
            if (st.offline) {
                status = ValueStatus::Offline;
                why = &st.offlineDetail;
            } else if (!everRead && refused) {
                status = ValueStatus::Refused;
            } else if (!everRead) {
                status = ValueStatus::NoReplyYet;
            } else if (failed) {
                status = ValueStatus::Stale;
            }
            const PolledValue &was = shownRows.at(k);
            if (fresh || was.hasValue != everRead) {
                PolledValue &v = shownRows[k];
                v.hasValue = everRead;
                v.value = everRead ? texts.value(j) : QString();
            }
            ShownStatus &made = shownStatus[size_t(k)];
            if (!made.made || made.status != status || made.failed != failed || made.why != *why) {
                made.made = true;
                made.status = status;
                made.failed = failed;
                made.why = *why;
                PolledValue &v = shownRows[k];
                v.status = status;
                v.detail = DetailText(status, failed, *why);
            }
        }
        row += a.count;
    }
    report.rows = shownRows;
    return report;
}

void PollController::CompleteCycleLocked(qint64 nowNs)
{
    if (settings.newestOnly)
        reports.clear();
    reports.append(ReportLocked(++completed, nowNs));
    lastCycleStartNs = cycleStartNs;
    Ready();
    // --cycles: the last cycle's last reply was the last exchange; nothing more goes out.
    if (settings.cycles > 0 && completed >= settings.cycles)
        loop->Finish();
    for (Row &r : rows)
        r.covered = false;
    // --interval: the next cycle starts one interval after this one started.
    qint64 nextStart = qMax(nowNs, cycleStartNs + qint64(settings.intervalMs) * 1000000);
    if (PlanPeriodsLocked(&nextStart))
        RebuildLocked();
    CountPendingLocked(true);
    if (nextStart > nowNs)
        loop->HoldUntil(nextStart);
    cycleStartNs = nextStart;
    if (settings.cycles > 0 && completed >= settings.cycles)
        loop->HoldUntil(kHoldForEverNs);
    else
        HoldForTakerLocked(nowNs);
}

qint64 PollController::PeriodNs(int item) const
{
    return settings.periodsMs.value(item, 0) * 1000000;
}

bool PollController::PlanPeriodsLocked(qint64 *startNs)
{
    if (settings.periodsMs.isEmpty())
        return false;
    // What this cycle read is next due one period after the cycle began.
    qint64 firstDue = -1;
    bool anyEveryCycle = false;
    for (int i = 0; i < items.size(); ++i) {
        const qint64 period = PeriodNs(i);
        if (period <= 0) {
            anyEveryCycle = true;
            continue;
        }
        if (inList.at(i))
            dueNs[i] = cycleStartNs + period;
        firstDue = firstDue < 0 ? dueNs.at(i) : qMin(firstDue, dueNs.at(i));
    }
    // Only slow items, none due yet: the next cycle waits for the first of them.
    if (!anyEveryCycle && firstDue > *startNs)
        *startNs = firstDue;
    bool changed = false;
    for (int i = 0; i < items.size(); ++i) {
        const bool read = PeriodNs(i) <= 0 || dueNs.at(i) <= *startNs;
        changed = changed || read != inList.at(i);
        inList[i] = read;
    }
    return changed;
}

void PollController::HoldForTakerLocked(qint64 nowNs)
{
    const bool full = reports.size() >= kWaitingReports;
    if (full && !heldForTaker) {
        heldForTaker = true;
        heldSinceNs = nowNs;
        loop->HoldUntil(kHoldForEverNs);
    } else if (!full && heldForTaker) {
        heldForTaker = false;
        heldNs += nowNs - heldSinceNs;
        // The interval counts from the time the taker let polling go.
        cycleStartNs = qMax(cycleStartNs, nowNs);
        loop->HoldUntil(cycleStartNs);
    }
}

void PollController::StationChangedLocked(int32_t station)
{
    for (int i = 0; i < items.size(); ++i) {
        if (items.at(i).address.station == station)
            shown[size_t(i)].changed = true;
    }
}

void PollController::SendProbe(int32_t station, Station &s, qint64 nowNs)
{
    const VarAddress &a = items.at(s.probeItem).address;
    PlcVar v;
    v.clientKind = KindProbe;
    v.clientId = station;
    v.direction = 0;
    v.forwardFlag = settings.forwardMode;
    v.ownerNode = kLocalNode;
    v.areaType = a.areaType;
    v.addressText = DriverAddressText(a.areaType, a.index);
    v.station = station;
    v.count = TransferCount(a.areaType, 1);
    s.probeSentNs = nowNs;
    s.probing = api.AddListOnceReadVar(&v, 0) != 0;
    if (!s.probing)
        s.nextProbeNs = nowNs + settings.probeMs * 1000000;
}

qint64 PollController::ProbeBoundNs() const
{
    return (settings.probeMs + 10 * qint64(settings.responseTimeoutMs)) * 1000000;
}

qint64 PollController::IdleCycleNs() const
{
    return qint64(qMax(settings.intervalMs, settings.responseTimeoutMs)) * 1000000;
}

void PollController::OnTurn()
{
    QMutexLocker lock(&mutex);
    const qint64 now = loop->NowNs();
    if (heldForTaker)
        HoldForTakerLocked(now);
    if (heldForTaker || (settings.cycles > 0 && completed >= settings.cycles))
        return;
    bool anyOnline = false;
    for (auto it = stations.begin(); it != stations.end(); ++it) {
        Station &s = it.value();
        anyOnline = anyOnline || !s.offline;
        if (!s.offline)
            continue;
        // A probe that never came back (its job dropped) is sent again.
        if (s.probing && now - s.probeSentNs > ProbeBoundNs())
            s.probing = false;
        if (!s.probing && now >= s.nextProbeNs)
            SendProbe(it.key(), s, now);
    }
    // Nothing left to read: the cycles go on by the clock, so that the view stays current.
    if (!anyOnline && now >= cycleStartNs + IdleCycleNs())
        CompleteCycleLocked(now);
}

qint64 PollController::NextTurnNs() const
{
    QMutexLocker lock(&mutex);
    qint64 next = -1;
    bool anyOnline = false;
    auto earliest = [&next](qint64 t) { next = next < 0 ? t : qMin(next, t); };
    for (const Station &s : stations) {
        anyOnline = anyOnline || !s.offline;
        if (s.offline)
            earliest(s.probing ? s.probeSentNs + ProbeBoundNs() + 1 : s.nextProbeNs);
    }
    if (!anyOnline)
        earliest(cycleStartNs + IdleCycleNs());
    return next;
}

void PollController::Ready()
{
    ready.wakeAll();
    if (wake)
        wake->Notify();
}

void PollController::OnInterrupt()
{
    QMutexLocker lock(&mutex);
    Ready();
}

void PollController::OnLoopEnd()
{
    QMutexLocker lock(&mutex);
    Ready();
}

void PollController::OnRetired(const PlcVar &finished, int code, const TryReport &last)
{
    QMutexLocker lock(&mutex);
    const qint64 now = loop->NowNs();
    if (finished.clientKind == KindProbe) {
        auto it = stations.find(finished.clientId);
        if (it == stations.end())
            return;
        it->probing = false;
        if (IsGoodResult(code)) {
            anyGood = true;
            it->offline = false;
            StationChangedLocked(it.key());
            for (Row &r : rows) {
                if (r.station == it.key())
                    r.covered = false;
            }
            RebuildLocked();
            CountPendingLocked();
        } else {
            it->nextProbeNs = now + settings.probeMs * 1000000;
        }
        return;
    }
    if (finished.clientKind != 0)
        return;
    const bool good = IsGoodResult(code);
    anyGood = anyGood || good;
    anySilence = anySilence || last.diagnosis.kind == ReplyKind::Silence;
    // Item by item, so that the rows of an item the block does not reach cost one look; the
    // rows it reaches are one run of the item's elements.
    const bool refused = !good && last.diagnosis.kind == ReplyKind::Exception;
    QString reason;
    if (!good)
        reason = ReasonText(last.diagnosis);
    int first = 0;  // the item's first row
    for (int i = 0; i < items.size(); ++i) {
        const VarAddress &a = items.at(i).address;
        const int at = first;
        first += a.count;
        if (!Reaches(finished, a))
            continue;
        // Whether the cycle waits for these rows (a late reply of an offline station's read
        // covers rows it does not wait for).
        const bool awaited = inList.at(i) && !stations.value(a.station).offline;
        const int64_t span = BlockSpan(finished);
        const int from = at + int(qMax<int64_t>(0, int64_t(finished.address) - a.index));
        const int to = at + int(qMin<int64_t>(a.count, finished.address + span - a.index));
        if (to <= from)
            continue;  // Reaches says it does not happen; the run below must not go wild
        bool changed = false;
        // One look whether the rows are shared, not one per row.
        Row *const runEnd = rows.data() + to;
        for (Row *row = runEnd - (to - from); row != runEnd; ++row) {
            Row &r = *row;
            if (!r.covered) {
                r.covered = true;
                pending -= awaited ? 1 : 0;
            }
            // A good read of a row read well before changes nothing: it is refused and has a
            // reason only while it failed.
            if (good && !r.failed && r.everRead)
                continue;
            const bool everRead = r.everRead || good;
            if (r.failed == good || r.refused != refused || r.everRead != everRead
                || (good ? !r.reason.isEmpty() : r.reason != reason)) {
                r.failed = !good;
                r.refused = refused;
                r.everRead = everRead;
                r.reason = good ? QString() : reason;
                changed = true;
            }
        }
        if (changed)
            shown[size_t(i)].changed = true;
    }
    if (!good) {
        givenUp = true;
        // Named by what the user polled ("Tank.Level: no reply from station 4 ...").
        const QString names = LabelLocked(finished);
        const QString text = FailureText(last.diagnosis, last.timeoutMs, last.attempts);
        failures[finished.station] = names.isEmpty() ? text : names + QStringLiteral(": ") + text;
        auto it = stations.find(finished.station);
        // A station that stays silent would cost every cycle its retries: out of the list.
        if (it != stations.end() && !it->offline && settings.probeMs > 0
            && last.diagnosis.kind == ReplyKind::Silence) {
            it->offline = true;
            StationChangedLocked(it.key());
            it->offlineDetail =
                QStringLiteral("offline since %1")
                    .arg(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")));
            it->nextProbeNs = now + settings.probeMs * 1000000;
            RebuildLocked();
            CountPendingLocked();
        }
    }
    bool anyOnline = false;
    for (const Station &s : stations)
        anyOnline = anyOnline || !s.offline;
    if (anyOnline && pending == 0)
        CompleteCycleLocked(now);
}

QString PollController::Label(const PlcVar &job) const
{
    QMutexLocker lock(&mutex);
    return LabelLocked(job);
}

QString PollController::LabelLocked(const PlcVar &job) const
{
    if (job.clientKind == KindProbe) {
        const int probe = stations.value(job.clientId).probeItem;
        if (probe < 0)
            return QString();
        const VarAddress &a = items.at(probe).address;
        return QStringLiteral("probe of offline station %1: %2")
            .arg(job.clientId)
            .arg(ElementName(a.areaType, a.index));
    }
    if (job.clientKind != 0)
        return QString();
    QStringList names;
    for (const Item &item : items) {
        const VarAddress &a = item.address;
        for (int e = 0; e < a.count; ++e) {
            if (Covers(job, a.areaType, a.station, a.index + e)) {
                names << ItemName(item);
                break;
            }
        }
    }
    return names.join(QLatin1Char(','));
}
