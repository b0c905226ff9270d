/*
 * Keeps the latest poll report, the line's figures and the last trace lines, and turns them into
 * JSON when asked. The shown row is the common index: SetItems works out which item each row
 * belongs to and sizes the per-row lists and the trend history to match, so row i means the same
 * in all of them and in the report. Update fills them from each report, UpdateHealth derives rates
 * from the change since its previous call, and the JSON methods only read. The mutex guards the
 * trace alone.
 */
#include "console_state.h"

#include "names/address_syntax.h"

#include <QDateTime>
#include <QJsonArray>

#include <cmath>
#include <limits>

namespace {

const qint64 kSpanMs = 3600 * 1000;  // an hour of trend

// JSON has no NaN, so a missing number goes out as null.
QJsonValue NumberOrNull(double v)
{
    return std::isnan(v) ? QJsonValue() : QJsonValue(v);
}

// Counts an item's rows by showing it with zeros, so the table's shape is known before anything is
// read. An item of three rows followed by one of a single row gives {0, 0, 0, 1}. StateJson and
// RowPair rely on an item's rows lying together.
QList<int> RowItems(const QList<Item> &items, WordOrder order)
{
    QList<int> out;
    for (int i = 0; i < items.size(); ++i) {
        QList<int64_t> zeros;
        for (int e = 0; e < items.at(i).address.count; ++e)
            zeros.append(0);
        const int shown = ShowValues(items.at(i), zeros, order).size();
        for (int j = 0; j < shown; ++j)
            out.append(i);
    }
    return out;
}

}  // namespace

// Hex and binary are read as unsigned whole numbers: "0x1F" gives 31 and "0b101" gives 5. *out may
// be written even when the answer is false, so callers must go by the answer.
bool NumberOf(const QString &text, double *out)
{
    const QString t = text.trimmed().toLower();
    bool ok = false;
    if (t == QLatin1String("on") || t == QLatin1String("off")) {
        *out = t == QLatin1String("on") ? 1 : 0;
        return true;
    }
    if (t.startsWith(QLatin1String("0x")))
        *out = double(t.mid(2).toULongLong(&ok, 16));
    else if (t.startsWith(QLatin1String("0b")))
        *out = double(t.mid(2).toULongLong(&ok, 2));
    else
        *out = t.toDouble(&ok);
    return ok && std::isfinite(*out);
}

// Each figure is the lower edge of a bin and the last bin is open: ten edges make ten bins, and
// 2000 ms or more falls in the last.
const QList<double> &ConsoleState::HistogramEdgesMs()
{
    static const QList<double> edges = {0, 5, 10, 20, 50, 100, 200, 500, 1000, 2000};
    return edges;
}

// The history starts without rows, and SetItems replaces it once their number is known. The
// histogram gets its zeros here because UpdateHealth writes into it by index.
ConsoleState::ConsoleState(const QList<Item> &list, const QList<bool> &w, WordOrder o,
                           const HealthFigures &l, int budget)
    : order(o), line(l), historyBudget(budget), history(0, kSpanMs, budget)
{
    SetItems(list, w);
    for (int i = 0; i < HistogramEdgesMs().size(); ++i)
        histogram.append(0);
}

// The constructor calls SetItems directly, so the first list has number 0 and the first reload
// number 1.
void ConsoleState::TakeItems(const QList<Item> &next, const QList<bool> &w)
{
    SetItems(next, w);
    ++listNumber;
}

// All per-row lists are rebuilt together: Update writes to them by row through bare pointers,
// bounded only by the size of rowItem. A new per-row list must be filled here too.
void ConsoleState::SetItems(const QList<Item> &list, const QList<bool> &w)
{
    items = list;
    writable = w;
    rowItem = RowItems(list, order);
    history = TrendHistory(rowItem.size(), kSpanMs, historyBudget);
    lastOkMs.clear();
    lastNumber.clear();
    shownText.clear();
    shownNumber.clear();
    for (int i = 0; i < rowItem.size(); ++i) {
        lastOkMs.append(-1);
        lastNumber.append(std::numeric_limits<double>::quiet_NaN());
        shownText.append(QString());
        shownNumber.append(std::numeric_limits<double>::quiet_NaN());
    }
    // One item on another station than the first is enough. With an empty list the loop, and so
    // first(), is never reached.
    stationsDiffer = false;
    for (const Item &item : items)
        stationsDiffer = stationsDiffer || item.address.station != items.first().address.station;
    // The old report's rows belong to the old items; matched against the new ones they would show
    // values under the wrong names.
    report = PollReport();
    cycles = 0;
}

// With items on several stations, D500 on station 3 becomes "D500@3". ItemByName compares with
// this same text, so the "item" field sent in the state can come back as the name in a write.
QString ConsoleState::ItemLabel(int i) const
{
    const Item &item = items.at(i);
    return stationsDiffer
               ? QStringLiteral("%1@%2").arg(ItemName(item), QString::number(item.address.station))
               : ItemName(item);
}

// A cycle number of 0 marks a snapshot between cycles: it refreshes the rows, but adds no trend
// point and, through qMax, leaves cycles as it was.
void ConsoleState::Update(const PollReport &r, qint64 nowMs)
{
    report = r;
    cycles = qMax(cycles, r.cycle);
    // The report's time holds its offset from UTC: no zone is asked for it here.
    const double t = r.wallClock.toMSecsSinceEpoch() / 1000.0;
    // Most cycles come faster than the trends keep points: then only a new failure is kept.
    const bool trendDue = r.cycle != 0 && history.Due(t);
    // Detached once, not per row.
    QString *const texts = shownText.data();
    // These pointers hold only while the vectors keep their size and are not copied, so nothing in
    // the loop may append to them.
    double *const numbers = shownNumber.data();
    double *const trendNumbers = lastNumber.data();
    qint64 *const okMs = lastOkMs.data();
    const PolledValue *const rows = r.rows.constData();
    // The shorter of the two lists sets the bound, so a report with more rows than the table
    // cannot write past its end.
    const int n = qMin(r.rows.size(), rowItem.size());
    for (int i = 0; i < n; ++i) {
        const PolledValue &v = rows[i];
        const bool ok = v.status == ValueStatus::Ok;
        // A failed row skips this and keeps its last number, so its trend point below carries the
        // last good value with the failed mark.
        if (ok && v.hasValue) {
            if (v.value != texts[i]) {
                double number = 0;
                texts[i] = v.value;
                numbers[i] =
                    NumberOf(v.value, &number) ? number : std::numeric_limits<double>::quiet_NaN();
            }
            // A text that is no number leaves the trend at the last one.
            if (!std::isnan(numbers[i]))
                trendNumbers[i] = numbers[i];
        }
        // A snapshot between cycles shows the last reads again: a row's age goes on from the
        // cycle that read it, and only a row not yet seen read starts its age there.
        if (ok && (r.cycle != 0 || okMs[i] < 0))
            okMs[i] = nowMs;
        // Only completed cycles feed the trends: a snapshot between them adds nothing new.
        if (r.cycle == 0 || (!trendDue && ok))
            continue;
        // A row that has never given a number adds NaN here, which HistoryJson sends as null.
        TrendPoint p;
        p.t = t;
        p.value = trendNumbers[i];
        p.failed = !ok;
        history.Add(i, p);
    }
}

// The counts in stats run on from call to call, so a rate is the difference since the previous
// call over the time between. The first call has nothing to compare with and only sets the base;
// the test on nowMs also keeps dt from being 0.
void ConsoleState::UpdateHealth(const Stats &stats, qint64 nowMs)
{
    if (healthAtMs >= 0 && nowMs > healthAtMs) {
        const double dt = (nowMs - healthAtMs) / 1000.0;
        transactionsPerSecond = (stats.all.transactions - lastTransactions) / dt;
        // Seconds the new characters took on the wire: 480 characters of 10 bits at 9600 baud are
        // 0.5 s, and over a dt of 2 s that is 25 %. qMax keeps a baud of 0 out of the division.
        const double busy =
            double(stats.charsOnWire - lastChars) * line.bitsPerChar / qMax(line.baud, 1);
        utilisation = 100.0 * busy / dt;
    }
    healthAtMs = nowMs;
    lastTransactions = stats.all.transactions;
    lastChars = stats.charsOnWire;
    const QList<double> &edges = HistogramEdgesMs();
    const ResponseTimes &times = stats.all.responseMs;
    for (int bin = 0; bin < edges.size(); ++bin) {
        // CountBelow is a running count, so a bin is the difference of two: with 7 times below 10
        // ms and 4 below 5 ms, the bin from 5 to 10 holds 3. The last bin takes the total instead.
        // Bins are set, not added to, as the figures already cover all times so far.
        const qint64 below =
            bin + 1 < edges.size() ? times.CountBelow(edges.at(bin + 1)) : times.count;
        histogram[bin] = below - times.CountBelow(edges.at(bin));
    }
    lastStats = stats;
}

// traceAdded goes on counting after old lines are dropped. Two readings of it show whether lines
// came in between, even while the list stays at kTraceLines.
void ConsoleState::AddTraceLine(const QString &l)
{
    QMutexLocker lock(&traceMutex);
    trace.append(l);
    ++traceAdded;
    while (trace.size() > kTraceLines)
        trace.removeFirst();
}

void ConsoleState::RestartTrace()
{
    QMutexLocker lock(&traceMutex);
    trace.clear();
    trace.append(QStringLiteral("dvphost: the trace from here on (none is kept while no page "
                                "looks)"));
    // The note counts as a line added, and the count goes on rising instead of starting again, so
    // a reader comparing counts sees the change.
    ++traceAdded;
}

// Goes by label and returns the first match, should two items share one.
int ConsoleState::ItemByName(const QString &name) const
{
    for (int i = 0; i < items.size(); ++i) {
        if (ItemLabel(i) == name)
            return i;
    }
    return -1;
}

// One pass over the rows builds the table and, beside it, an entry for each station met; the map
// puts the stations in order of their number. nowMs must come from the same clock as Update's,
// since ages are the difference of the two.
QJsonObject ConsoleState::StateJson(qint64 nowMs) const
{
    QJsonArray rows;
    QMap<int32_t, QJsonObject> stations;
    for (int i = 0; i < report.rows.size() && i < rowItem.size(); ++i) {
        const PolledValue &v = report.rows.at(i);
        const Item &item = items.at(rowItem.at(i));
        QJsonObject o;
        o[QStringLiteral("id")] = i;
        o[QStringLiteral("station")] = v.station;
        o[QStringLiteral("name")] = v.name;
        o[QStringLiteral("item")] = ItemLabel(rowItem.at(i));
        // The first row of an item carries its write form.
        o[QStringLiteral("first")] = i == 0 || rowItem.at(i - 1) != rowItem.at(i);
        // A single bit viewed in a register counts as a bit too. The comparison relies on the bit
        // areas having the enum values up to AreaCBit.
        const bool bit = item.address.areaType <= AreaCBit || item.view.bit >= 0;
        o[QStringLiteral("type")] =
            bit ? QStringLiteral("bit") : ValueTypeName(EffectiveType(item));
        o[QStringLiteral("value")] = v.hasValue ? QJsonValue(v.value) : QJsonValue();
        // This is the last number read, while "value" follows the report: a row whose report holds
        // no value can send null there and still a number here.
        o[QStringLiteral("number")] = NumberOrNull(lastNumber.at(i));
        o[QStringLiteral("unit")] = v.unit;
        o[QStringLiteral("status")] = ValueStatusKey(v.status);
        o[QStringLiteral("detail")] = v.detail;
        o[QStringLiteral("ageMs")] =
            lastOkMs.at(i) < 0 ? QJsonValue() : QJsonValue(double(nowMs - lastOkMs.at(i)));
        o[QStringLiteral("writable")] = writable.value(rowItem.at(i));
        rows.append(o);
        // An empty object marks the station's first row: its basic fields are set once, starting
        // as online.
        QJsonObject &st = stations[v.station];
        if (st.isEmpty()) {
            st[QStringLiteral("station")] = v.station;
            st[QStringLiteral("state")] = QStringLiteral("online");
            st[QStringLiteral("retries")] = double(lastStats.stations.value(v.station).retries);
            st[QStringLiteral("givenUp")] = double(lastStats.stations.value(v.station).GivenUp());
        }
        // One offline row turns the whole station, and later good rows do not turn it back, as
        // "online" is set only when the entry is made.
        if (v.status == ValueStatus::Offline) {
            st[QStringLiteral("state")] = QStringLiteral("offline");
            st[QStringLiteral("detail")] = v.detail;
        }
    }
    QJsonArray stationList;
    for (const QJsonObject &st : stations)
        stationList.append(st);
    QJsonObject o;
    o[QStringLiteral("type")] = QStringLiteral("state");
    // Not report.cycle, which is 0 for a snapshot and would make the shown number drop between
    // cycles.
    o[QStringLiteral("cycle")] = double(cycles);
    o[QStringLiteral("list")] = listNumber;
    o[QStringLiteral("elapsedMs")] = double(report.elapsedMs);
    o[QStringLiteral("time")] = report.wallClock.toMSecsSinceEpoch() / 1000.0;
    o[QStringLiteral("rows")] = rows;
    o[QStringLiteral("stations")] = stationList;
    return o;
}

// The figures are as of the last UpdateHealth, while the trace is as of this call.
QJsonObject ConsoleState::HealthJson(qint64 *added) const
{
    QJsonArray counts, edges;
    for (const qint64 c : histogram)
        counts.append(double(c));
    for (const double e : HistogramEdgesMs())
        edges.append(e);
    QJsonArray stations;
    for (auto it = lastStats.stations.constBegin(); it != lastStats.stations.constEnd(); ++it) {
        QJsonObject failures;
        for (auto r = it->giveUpReasons.constBegin(); r != it->giveUpReasons.constEnd(); ++r)
            failures[r.key()] = double(r.value());
        QJsonObject st;
        st[QStringLiteral("station")] = it.key();
        st[QStringLiteral("transactions")] = double(it->transactions);
        st[QStringLiteral("good")] = double(it->goodReplies);
        st[QStringLiteral("retries")] = double(it->retries);
        st[QStringLiteral("givenUp")] = double(it->GivenUp());
        st[QStringLiteral("failures")] = failures;
        stations.append(st);
    }
    QJsonArray lines;
    {
        // Lines and count are taken under one lock; a line added between the two would be counted
        // without being in this JSON.
        QMutexLocker lock(&traceMutex);
        for (const QString &l : trace)
            lines.append(l);
        if (added)
            *added = traceAdded;
    }
    QJsonObject histogramJson;
    histogramJson[QStringLiteral("edgesMs")] = edges;
    histogramJson[QStringLiteral("counts")] = counts;
    QJsonObject o;
    o[QStringLiteral("type")] = QStringLiteral("health");
    o[QStringLiteral("transactions")] = double(lastStats.all.transactions);
    o[QStringLiteral("transactionsPerSecond")] = transactionsPerSecond;
    o[QStringLiteral("busUtilisation")] = utilisation;
    o[QStringLiteral("responseHistogram")] = histogramJson;
    o[QStringLiteral("stations")] = stations;
    o[QStringLiteral("trace")] = lines;
    o[QStringLiteral("otherMasters")] = QJsonArray::fromStringList(lastStats.OtherMasterLines());
    return o;
}

bool ConsoleState::HistoryJson(int row, double seconds, QJsonObject *out) const
{
    if (row < 0 || row >= rowItem.size())
        return false;
    // Wall-clock time, unlike the steady nowMs of the other methods: the trend points carry the
    // report's wall clock in seconds, and the two must share a scale.
    const double now = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    QJsonArray points;
    for (const TrendPoint &p : history.Points(row, now, seconds)) {
        // Each point is an array of time, value and failed mark, such as [t, 21.5, false].
        QJsonArray a;
        a.append(p.t);
        a.append(NumberOrNull(p.value));
        a.append(p.failed);
        points.append(a);
    }
    QJsonObject o;
    o[QStringLiteral("id")] = row;
    o[QStringLiteral("name")] = report.rows.value(row).name;
    o[QStringLiteral("capacity")] = history.Capacity();
    o[QStringLiteral("spanSeconds")] = double(kSpanMs / 1000);
    o[QStringLiteral("points")] = points;
    *out = o;
    return true;
}

// Finds the register the row's value starts at, then checks that it is a 16-bit register, that the
// next one is polled too and that both have been read. *pair is written only on success and *why
// only on failure.
bool ConsoleState::RowPair(int row, Item *pair, QString *why) const
{
    if (row < 0 || row >= rowItem.size()) {
        *why = QStringLiteral("no row %1 (rows 0-%2)").arg(row).arg(rowItem.size() - 1);
        return false;
    }
    const int i = rowItem.at(row);
    const Item &item = items.at(i);
    const VarAddress &a = item.address;
    int first = row;
    while (first > 0 && rowItem.at(first - 1) == i)
        --first;
    // The row's first register within its item: a pair type's value takes two.
    const bool pairType = EffectiveType(item) == ValueType::I32
                          || EffectiveType(item) == ValueType::U32
                          || EffectiveType(item) == ValueType::F32;
    // For the third row of an item, row - first is 2: an F32 row starts at register 4 of the item,
    // a one-register row at register 2.
    const int element = (row - first) * (pairType ? 2 : 1);
    if (ValueWidth(a.areaType) != 2 || item.view.bit >= 0) {
        *why = QStringLiteral("%1 is no 16-bit register").arg(ItemLabel(i));
        return false;
    }
    // For D500:2 the count is 2: element 0 passes, while element 1 is refused because D502 after
    // it is not polled.
    if (element + 1 >= a.count) {
        *why = QStringLiteral("%1 is polled without the register after it: poll %2:2 to see "
                              "the pair")
                   .arg(ElementName(a.areaType, a.index + element),
                        ElementName(a.areaType, a.index + element));
        return false;
    }
    // A row of a pair type already covers both registers; otherwise the second register is the
    // next row.
    const int last = pairType ? row : row + 1;
    for (int r = row; r <= last && r < report.rows.size(); ++r) {
        if (!report.rows.at(r).hasValue) {
            *why = QStringLiteral("%1 has not been read yet").arg(report.rows.at(r).name);
            return false;
        }
    }
    // The loop above stops at the report's end without complaint, so a report too short for these
    // rows, as before the first one, is caught here.
    if (report.rows.size() <= last) {
        *why = QStringLiteral("nothing read yet");
        return false;
    }
    Item p;
    QString error;
    const QString text = ElementName(a.areaType, a.index + element) + QStringLiteral(":2:any");
    if (!ParseItem(text, true, &p, &error)) {
        *why = error;
        return false;
    }
    // The text parsed above names no station; without this line the pair could be looked up on
    // another station than the row's.
    p.address.station = a.station;
    *pair = p;
    return true;
}
