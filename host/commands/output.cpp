/*
 * Prints what reads and writes came to, in the form fixed at construction: CSV rows, one JSON
 * object per line, or text for a person. CSV puts out its header before the first row that needs
 * it and remembers this in headerDone, which reads, failed reads and writes share. Write rows have
 * one column more than read rows, so one object can head only one of the two tables. A read-back
 * row relies on the header of the write before it.
 */
#include "output.h"

#include "console.h"
#include "names/display_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace {
QString Json(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QString Join(const QStringList &values)
{
    return values.join(QLatin1Char(','));
}

// Text reports keep to one readable line.
QString Short(const QStringList &values)
{
    // Up to eight values are shown in full; nine become the first six and ",... (9 values)", so
    // the shortened form leaves out at least three.
    if (values.size() <= 8)
        return Join(values);
    return Join(values.mid(0, 6)) + QStringLiteral(",... (%1 values)").arg(values.size());
}

// A list of values in one field, quoted as before; numbers, so no apostrophe before a minus.
QString CsvQuoted(const QString &values)
{
    // Quotes are doubled before the outer pair goes on, or that pair would be doubled too: a"b
    // becomes "a""b".
    QString field = TerminalText(values);
    field.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + field + QLatin1Char('"');
}

QJsonArray JsonValues(const QStringList &values)
{
    QJsonArray a;
    for (const QString &v : values)
        a.append(JsonValue(v));
    return a;
}

}  // namespace

QJsonValue JsonValue(const QString &text)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok ? QJsonValue(v) : QJsonValue(text);
}

QString WithUnit(const QString &value, const QString &unit)
{
    return unit.isEmpty() ? value : value + QLatin1Char(' ') + unit;
}

Output::Output(Format f, bool station) : format(f), showStation(station) {}

// Makes the name for text lines, such as "D100@3" for station 3 when stations are shown. CSV and
// JSON carry the station in a field of its own and do not use this.
QString Output::Name(int32_t station, const QString &name) const
{
    const QString shown = TerminalText(name);
    return showStation ? QStringLiteral("%1@%2").arg(shown, QString::number(station)) : shown;
}

// CSV has no column for the unit, so it is dropped there; JSON gives it as a field when there is
// one, and text puts it after the value.
void Output::ReadValues(const QList<ValueRow> &rows)
{
    for (const ValueRow &r : rows) {
        if (format == Format::Csv) {
            if (!headerDone)
                Console::Out(QStringLiteral("station,address,value,status"));
            headerDone = true;
            // Every argument is a QString, the station by way of QString::number(), because this
            // arg() fills all markers in one pass: a name that itself holds "%3" is left as it is.
            Console::Out(QStringLiteral("%1,%2,%3,ok")
                             .arg(QString::number(r.station), CsvText(r.name), r.value));
        } else if (format == Format::Json) {
            QJsonObject o;
            o.insert(QStringLiteral("station"), r.station);
            o.insert(QStringLiteral("address"), r.name);
            o.insert(QStringLiteral("value"), JsonValue(r.value));
            if (!r.unit.isEmpty())
                o.insert(QStringLiteral("unit"), r.unit);
            o.insert(QStringLiteral("status"), QStringLiteral("ok"));
            Console::Out(Json(o));
        } else {
            Console::Out(QStringLiteral("%1 = %2").arg(Name(r.station, r.name),
                                                       TerminalText(WithUnit(r.value, r.unit))));
        }
    }
}

namespace {

// Rows of cells as columns two spaces apart, each as wide as its widest cell.
QStringList Columns(const QList<QStringList> &rows)
{
    // Two passes: the widths must be known for all rows before the first line can be padded. Rows
    // may differ in length, as the list of widths grows with the longest one.
    QList<int> width;
    for (const QStringList &r : rows) {
        for (int i = 0; i < r.size(); ++i) {
            if (i >= width.size())
                width.append(0);
            width[i] = qMax(width.at(i), r.at(i).size());
        }
    }
    QStringList lines;
    for (const QStringList &r : rows) {
        QString line;
        // The last cell of a row is not padded, so no blanks are added at the line's end; any
        // other cell in a column 5 wide is filled up to 7.
        for (int i = 0; i < r.size(); ++i)
            line += i + 1 < r.size() ? r.at(i).leftJustified(width.at(i) + 2) : r.at(i);
        lines.append(QStringLiteral("  ") + line);
    }
    return lines;
}

}  // namespace

// Shows one register pair in every view. CSV flattens the views into ordinary value rows and sends
// them through ReadValues, which also sees to the header; JSON puts them all in one object; text
// prints two tables.
void Output::ReadViews(int32_t station, const QString &address, const PairViews &views)
{
    const QString low = QStringLiteral("low-first"), high = QStringLiteral("high-first");
    if (format == Format::Csv) {
        QList<ValueRow> rows;
        auto add = [&](const QString &name, const QString &value) {
            ValueRow r;
            r.station = station;
            r.name = name;
            r.value = value;
            rows.append(r);
        };
        for (const RegisterViews &r : views.registers) {
            add(r.name + QStringLiteral(":i16"), r.i16);
            add(r.name + QStringLiteral(":u16"), r.u16);
            add(r.name + QStringLiteral(":hex"), r.hex);
        }
        // value(0) gives a default entry when there are no registers, where at(0) would be out of
        // range.
        const QString first = views.registers.value(0).name;
        for (const PairTypeViews &p : views.pair) {
            const QString name = first + QLatin1Char(':') + ValueTypeName(p.type);
            add(name + QLatin1Char(' ') + low, p.lowFirst);
            add(name + QLatin1Char(' ') + high, p.highFirst);
        }
        ReadValues(rows);
        return;
    }
    if (format == Format::Json) {
        QJsonObject o = PairViewsJson(views);
        o.insert(QStringLiteral("station"), station);
        o.insert(QStringLiteral("address"), address);
        o.insert(QStringLiteral("status"), QStringLiteral("ok"));
        Console::Out(Json(o));
        return;
    }
    // Rows are the types and each register adds a column, so every row must get one cell per
    // register to stay aligned. The empty first cell stands above the type labels.
    QList<QStringList> words{{QString()}, {QStringLiteral("i16")}, {QStringLiteral("u16")},
                             {QStringLiteral("hex")}};
    for (const RegisterViews &r : views.registers) {
        words[0] << r.name;
        words[1] << r.i16;
        words[2] << r.u16;
        words[3] << r.hex;
    }
    const QString first = views.registers.value(0).name;
    QList<QStringList> pairs{{QString(), QStringLiteral("%1 (%2 low)").arg(low, first),
                              QStringLiteral("%1 (%2 high)").arg(high, first)}};
    for (const PairTypeViews &p : views.pair)
        pairs << QStringList{ValueTypeName(p.type), p.lowFirst, p.highFirst};
    Console::Out(Name(station, address) + QLatin1Char(':'));
    for (const QString &line : Columns(words) + Columns(pairs))
        Console::Out(line);
}

void Output::ReadFailed(int32_t station, const QString &address, const Tracked &t)
{
    if (format == Format::Csv) {
        if (!headerDone)
            Console::Out(QStringLiteral("station,address,value,status"));
        headerDone = true;
        // The value field stays empty, which leaves two commas together, so the status is still
        // the fourth column as in a good read.
        Console::Out(QStringLiteral("%1,%2,,%3")
                         .arg(QString::number(station), CsvText(address), OutcomeKey(t.outcome)));
    } else if (format == Format::Json) {
        QJsonObject o;
        o.insert(QStringLiteral("station"), station);
        o.insert(QStringLiteral("address"), address);
        o.insert(QStringLiteral("status"), OutcomeKey(t.outcome));
        // A negative code counts as no result, and the key is left out.
        if (t.resultCode >= 0)
            o.insert(QStringLiteral("result"), t.resultCode);
        if (!t.reason.isEmpty())
            o.insert(QStringLiteral("reason"), t.reason);
        Console::Out(Json(o));
    } else {
        Console::Out(QStringLiteral("%1: read %2").arg(Name(station, address), OutcomeText(t)));
    }
}

void Output::WriteResult(int32_t station, const QString &address, const QStringList &values,
                         const Tracked &t)
{
    if (format == Format::Csv) {
        if (!headerDone)
            Console::Out(QStringLiteral("station,address,values,status,result"));
        headerDone = true;
        // The result column gets the code as it is, a negative one too, unlike JSON.
        Console::Out(QStringLiteral("%1,%2,%3,%4,%5")
                         .arg(QString::number(station), CsvText(address), CsvQuoted(Join(values)),
                              OutcomeKey(t.outcome), QString::number(t.resultCode)));
    } else if (format == Format::Json) {
        QJsonObject o;
        o.insert(QStringLiteral("station"), station);
        o.insert(QStringLiteral("address"), address);
        o.insert(QStringLiteral("values"), JsonValues(values));
        o.insert(QStringLiteral("status"), OutcomeKey(t.outcome));
        if (t.resultCode >= 0)
            o.insert(QStringLiteral("result"), t.resultCode);
        if (!t.reason.isEmpty())
            o.insert(QStringLiteral("reason"), t.reason);
        if (t.outcome == Outcome::GivenUp)
            o.insert(QStringLiteral("mayHaveReachedPlc"), true);
        Console::Out(Json(o));
    } else {
        QString line =
            QStringLiteral("%1 <- %2: %3")
                .arg(Name(station, address), TerminalText(Short(values)), OutcomeText(t));
        if (t.outcome == Outcome::Good && t.resultCode >= 0)
            line += QStringLiteral(" (result %1)").arg(t.resultCode);
        // It went out: a PLC that answered too late may have carried it out.
        if (t.outcome == Outcome::GivenUp)
            line += QStringLiteral("; may have reached the PLC");
        Console::Out(line);
    }
}

// The CSV row has the five columns of WriteResult and ends in a bare comma because its result is
// empty. afterGiveUp marks a write that was given up, where the comparison tells whether the PLC
// holds the value all the same; JSON and text say so, CSV does not.
void Output::ReadBack(int32_t station, const QString &address, const QStringList &values,
                      bool match, bool afterGiveUp)
{
    if (format == Format::Csv) {
        Console::Out(
            QStringLiteral("%1,%2,%3,%4,")
                .arg(QString::number(station), CsvText(address), CsvQuoted(Join(values)),
                     match ? QStringLiteral("read-back-ok") : QStringLiteral("read-back-differs")));
    } else if (format == Format::Json) {
        QJsonObject o;
        o.insert(QStringLiteral("station"), station);
        o.insert(QStringLiteral("address"), address);
        o.insert(QStringLiteral("readback"), JsonValues(values));
        o.insert(QStringLiteral("match"), match);
        if (afterGiveUp)
            o.insert(QStringLiteral("afterGiveUp"), true);
        Console::Out(Json(o));
    } else if (afterGiveUp) {
        Console::Out(QStringLiteral("%1 read back %2: %3")
                         .arg(Name(station, address), Short(values),
                              match ? QStringLiteral("the PLC holds the value written: the "
                                                     "given-up write reached it")
                                    : QStringLiteral("the PLC does not hold the value written")));
    } else {
        Console::Out(QStringLiteral("%1 read back %2: %3")
                         .arg(Name(station, address), TerminalText(Short(values)),
                              match ? QStringLiteral("matches") : QStringLiteral("DIFFERS")));
    }
}
