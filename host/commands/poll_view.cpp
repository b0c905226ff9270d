#include "poll_view.h"

#include "console.h"
#include "iso_stamp.h"
#include "names/display_text.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>

namespace {
// At most ten redraws a second: a terminal over a slow link keeps up.
const int kRedrawMs = 100;
}  // namespace

PollView::PollView(Format f, bool station, bool l) : format(f), showStation(station), live(l) {}

void PollView::Header()
{
    if (format == Format::Csv && !headerDone)
        Console::Out(QStringLiteral("cycle,time_s,timestamp,station,address,value,status"));
    headerDone = true;
}

void PollView::Lines(const PollReport &r)
{
    // One write per cycle: a reader gets each cycle whole and at once.
    const QString stamp = stamps.Text(r.wallClock);
    // The cycle's own columns once, not per row: a cycle has hundreds of rows.
    const QString cycleColumns =
        QStringLiteral("%1,%2,%3,")
            .arg(QString::number(r.cycle), QString::number(r.elapsedMs / 1000.0, 'f', 3), stamp);
    if (format == Format::Csv) {
        Console::OutUtf8(CsvLines(r, cycleColumns.toUtf8()));
        return;
    }
    QString lines;
    for (const PolledValue &v : r.rows) {
        QJsonObject o;
        o.insert(QStringLiteral("cycle"), double(r.cycle));
        o.insert(QStringLiteral("time"), r.elapsedMs / 1000.0);
        o.insert(QStringLiteral("timestamp"), stamp);
        o.insert(QStringLiteral("station"), v.station);
        o.insert(QStringLiteral("address"), v.name);
        o.insert(QStringLiteral("value"), v.hasValue ? JsonValue(v.value) : QJsonValue());
        if (!v.unit.isEmpty())
            o.insert(QStringLiteral("unit"), v.unit);
        o.insert(QStringLiteral("status"), ValueStatusKey(v.status));
        if (!v.detail.isEmpty())
            o.insert(QStringLiteral("detail"), v.detail);
        lines += QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact))
                 + QLatin1Char('\n');
    }
    Console::OutRaw(lines);
}

namespace {

// Before the first cycle: the stations it still waits for (", waiting for station 7").
QString AwaitedStations(const PollReport &r)
{
    QStringList stations;
    for (const PolledValue &v : r.rows) {
        const QString st = QString::number(v.station);
        if (v.status == ValueStatus::NoReplyYet && !stations.contains(st))
            stations << st;
    }
    if (stations.isEmpty())
        return QString();
    return QStringLiteral(", waiting for station%1 %2")
        .arg(stations.size() == 1 ? QString() : QStringLiteral("s"),
             stations.join(QStringLiteral(", ")));
}

// Whether two texts are the same; the same shared data tells at once.
bool SameText(const QString &a, const QString &b)
{
    return a.isSharedWith(b) || a == b;
}

}  // namespace

QByteArray PollView::CsvLines(const PollReport &r, const QByteArray &cycleColumns)
{
    if (csvRows.size() != r.rows.size()) {
        csvRows.resize(r.rows.size());
        csvLines.clear();
    }
    // The last cycle's lines serve again when no row changed and the cycle's columns are as
    // long as before: only those are written over.
    bool same = !csvLines.isEmpty() && cycleColumns.size() == csvColumns;
    int size = r.rows.size() * cycleColumns.size();
    CsvRow *row = csvRows.data();
    for (const PolledValue &v : r.rows) {
        // Most rows stay from cycle to cycle: looked at here, made again out of line.
        if (!row->made || row->station != v.station || row->status != v.status
            || !SameText(row->value, v.value) || !SameText(row->name, v.name)) {
            MakeCsvRow(row, v);
            same = false;
        }
        size += row->tail.size();
        ++row;
    }
    if (!same) {
        // Sized first, then copied in: one allocation and plain copies for hundreds of rows.
        csvLines = QByteArray(size, Qt::Uninitialized);
        csvColumns = cycleColumns.size();
    }
    char *at = csvLines.data();
    for (const CsvRow &kept : qAsConst(csvRows)) {
        memcpy(at, cycleColumns.constData(), size_t(cycleColumns.size()));
        at += cycleColumns.size();
        if (!same)
            memcpy(at, kept.tail.constData(), size_t(kept.tail.size()));
        at += kept.tail.size();
    }
    return csvLines;
}

void PollView::MakeCsvRow(CsvRow *row, const PolledValue &v)
{
    CsvRow &c = *row;
    c.made = true;
    c.station = v.station;
    c.name = v.name;
    c.value = v.value;
    c.status = v.status;
    QString text;
    AppendDecimal(text, v.station);
    text += QLatin1Char(',');
    text += CsvText(v.name);
    text += QLatin1Char(',');
    text += v.value;
    text += QLatin1Char(',');
    text += ValueStatusKey(v.status);
    text += QLatin1Char('\n');
    c.tail = text.toUtf8();
}

QString PollView::Table(const PollReport &r) const
{
    QStringList lines;
    lines << (r.cycle > 0 ? QStringLiteral("cycle %1   %2 s   %3%4")
                                .arg(r.cycle)
                                .arg(r.elapsedMs / 1000.0, 0, 'f', 2)
                                .arg(r.wallClock.toString(QStringLiteral("HH:mm:ss.zzz")))
                                .arg(live ? QStringLiteral("   (Ctrl-C stops)") : QString())
                          : QStringLiteral("waiting for the first cycle   %1 s%2%3")
                                .arg(r.elapsedMs / 1000.0, 0, 'f', 2)
                                .arg(AwaitedStations(r))
                                .arg(live ? QStringLiteral("   (Ctrl-C stops)") : QString()));
    lines << QStringLiteral("%1 %2 %3")
                 .arg(QStringLiteral("address"), -12)
                 .arg(QStringLiteral("value"), 12)
                 .arg(QStringLiteral("status"));
    int shown = r.rows.size();
    if (live) {
        // Rows beyond the screen would scroll the table away: say how many are hidden instead.
        const int height = Console::TerminalRows();
        if (height > 0 && lines.size() + shown > height - 1)
            shown = qMax(0, height - 1 - lines.size() - 1);
    }
    for (int i = 0; i < shown; ++i) {
        const PolledValue &v = r.rows.at(i);
        const QString name = showStation ? QStringLiteral("%1@%2").arg(TerminalText(v.name),
                                                                       QString::number(v.station))
                                         : TerminalText(v.name);
        const QString value = v.hasValue ? TerminalText(WithUnit(v.value, v.unit)) : QString();
        QString status = v.detail.isEmpty() ? ValueStatusKey(v.status) : v.detail;
        // The first cycle is still under way: its silent station is being asked.
        if (r.cycle == 0 && v.status == ValueStatus::NoReplyYet)
            status = QStringLiteral("waiting: ") + status;
        lines << QStringLiteral("%1 %2 %3")
                     .arg(name.leftJustified(12), value.rightJustified(12), TerminalText(status));
    }
    if (shown < r.rows.size())
        lines << QStringLiteral(
                     "... %1 more rows not shown (a taller terminal, or --format csv, shows them)")
                     .arg(r.rows.size() - shown);
    if (!live)
        return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    // Home, each line cleared to its end, the rest of the screen cleared: no flicker, no scroll.
    QString text = QStringLiteral("\x1b[H");
    for (const QString &l : lines)
        text += l + QStringLiteral("\x1b[K\n");
    return text + QStringLiteral("\x1b[J");
}

void PollView::Offer(const PollReport &r)
{
    if (format == Format::Csv || format == Format::Json) {
        Header();
        Lines(r);
        shownAny = true;
        return;
    }
    last = r;
    waiting = true;
    // Off a terminal every cycle is printed in turn.
    Flush(!live);
}

void PollView::Flush(bool force)
{
    if (!waiting)
        return;
    if (!force && sinceDraw.isValid() && sinceDraw.elapsed() < kRedrawMs)
        return;
    QString text = Table(last);
    if (live && !shownAny)
        text.prepend(QStringLiteral("\x1b[2J"));
    Console::OutRaw(text);
    waiting = false;
    shownAny = true;
    sinceDraw.start();
}
