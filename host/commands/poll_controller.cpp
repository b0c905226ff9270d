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

}  // namespace

bool Covers(const PlcVar &block, int32_t areaType, int32_t station, int32_t index)
{
    if (block.areaType != areaType || block.station != station)
        return false;
    const int64_t span = areaType <= AreaCBit ? int64_t(block.count) * 8 : block.count;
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
    const int64_t span = item.areaType <= AreaCBit ? int64_t(block.count) * 8 : block.count;
    return int64_t(item.index) + item.count > block.address
           && int64_t(item.index) < int64_t(block.address) + span;
}

}  // namespace

QString ValueStatusKey(ValueStatus status)
{
    switch (status) {
    case ValueStatus::Ok: return QStringLiteral("ok");
    case ValueStatus::Stale: return QStringLiteral("stale");
    case ValueStatus::NoReplyYet: return QStringLiteral("no-reply-yet");
    case ValueStatus::Refused: return QStringLiteral("refused");
    case ValueStatus::Offline: return QStringLiteral("offline");
    }
    return QString();
}

PollController::PollController(const DriverApi &a, RequestLoop *l, const QList<Item> &list,
                               WordOrder order, const PollSettings &s)
    : api(a), loop(l), items(list), wordOrder(order), settings(s)
{
    for (int i = 0; i < items.size(); ++i) {
        const VarAddress &v = items.at(i).address;
        records.push_back(ReadListRecord(v));
        QStringList names;
        for (const ShownValue &shown : ShowValues(items.at(i), {}, wordOrder))
            names << shown.name;
        shownNames.append(names);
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
}

void PollController::Begin()
{
    QMutexLocker lock(&mutex);
    startNs = loop->NowNs();
    cycleStartNs = startNs;
    RebuildLocked();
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

bool PollController::AnyPendingLocked() const
{
    // From the end: a cycle's reads cover the rows mostly in order, so one still due is found
    // at once.
    for (int i = rows.size() - 1; i >= 0; --i) {
        const Row &r = rows.at(i);
        if (r.covered || !inList.at(r.item))
            continue;
        const auto st = stations.constFind(r.station);
        if (st == stations.constEnd() || !st->offline)
            return true;
    }
    return false;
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

PollReport PollController::ReportLocked(qint64 cycle, qint64 nowNs) const
{
    PollReport report;
    report.cycle = cycle;
    report.elapsedMs = (nowNs - startNs) / 1000000;
    report.wallClock = QDateTime::currentDateTime();
    report.rows.reserve(rows.size());  // at most one shown value per element
    int row = 0;
    for (int i = 0; i < items.size(); ++i) {
        const Item &item = items.at(i);
        const VarAddress &a = item.address;
        QByteArray bytes;
        api.GetRegisterData(QString(), a.areaType, records[size_t(i)]->addressText, a.station,
                            bytes, TransferCount(a.areaType, a.count));
        if (shown.size() != size_t(items.size()))
            shown.resize(size_t(items.size()));
        Shown &last = shown[size_t(i)];
        if (!last.made || last.bytes != bytes) {
            last.texts = ShowValueTexts(item, DecodeValues(a.areaType, bytes, a.count), wordOrder);
            last.bytes = bytes;
            last.made = true;
        }
        const QStringList &texts = last.texts;
        const QStringList &names = shownNames.at(i);
        const Station &st = *stations.constFind(a.station);
        // The elements behind each shown value: two for a register pair, one otherwise.
        const int per = texts.isEmpty() ? a.count : qMax(1, a.count / texts.size());
        for (int j = 0; j < texts.size(); ++j) {
            bool everRead = true, failed = false, refused = false;
            QString reason;
            for (int e = j * per; e < (j + 1) * per && e < a.count; ++e) {
                const Row &r = rows.at(row + e);
                everRead = everRead && r.everRead;
                if (r.failed && !failed) {
                    failed = true;
                    refused = r.refused;
                    reason = r.reason;
                }
            }
            PolledValue v;
            v.station = a.station;
            v.name = names.at(j);
            v.hasValue = everRead;
            v.value = everRead ? texts.at(j) : QString();
            v.unit = item.view.unit;
            if (st.offline) {
                v.status = ValueStatus::Offline;
                v.detail = QStringLiteral("offline since %1")
                               .arg(st.offlineSince.toString(QStringLiteral("HH:mm:ss")));
            } else if (!everRead && refused) {
                // It answers every time: no reply is coming, the station refuses the request.
                v.status = ValueStatus::Refused;
                v.detail = QStringLiteral("refused (%1)").arg(reason);
            } else if (!everRead) {
                v.status = ValueStatus::NoReplyYet;
                v.detail = failed ? QStringLiteral("no reply yet (%1)").arg(reason)
                                  : QStringLiteral("no reply yet");
            } else if (failed) {
                v.status = ValueStatus::Stale;
                v.detail = QStringLiteral("stale (%1)").arg(reason);
            } else {
                v.status = ValueStatus::Ok;
            }
            report.rows.append(std::move(v));
        }
        row += a.count;
    }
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
            for (Row &r : rows) {
                if (r.station == it.key())
                    r.covered = false;
            }
            RebuildLocked();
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
    // Item by item, so that the rows of an item the block does not reach cost one look.
    int first = 0;  // the item's first row
    for (const Item &item : items) {
        const VarAddress &a = item.address;
        const int end = first + a.count;
        for (int k = Reaches(finished, a) ? first : end; k < end; ++k) {
            Row &r = rows[k];
            if (!Covers(finished, r.areaType, r.station, r.index))
                continue;
            r.covered = true;
            r.failed = !good;
            r.refused = !good && last.diagnosis.kind == ReplyKind::Exception;
            r.everRead = r.everRead || good;
            if (!good)
                r.reason = ReasonText(last.diagnosis);
            else if (!r.reason.isEmpty())
                r.reason.clear();
        }
        first = end;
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
            it->offlineSince = QDateTime::currentDateTime();
            it->nextProbeNs = now + settings.probeMs * 1000000;
            RebuildLocked();
        }
    }
    bool anyOnline = false;
    for (const Station &s : stations)
        anyOnline = anyOnline || !s.offline;
    if (anyOnline && !AnyPendingLocked())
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
