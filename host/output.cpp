#include "output.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMutex>
#include <QStringList>

#include <cstdio>
#include <unistd.h>

namespace {
QMutex &ConsoleMutex()
{
    static QMutex m;
    return m;
}

QString Json(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QString Join(const QStringList &values) { return values.join(QLatin1Char(',')); }

// Text reports keep to one readable line.
QString Short(const QStringList &values)
{
    if (values.size() <= 8)
        return Join(values);
    return Join(values.mid(0, 6)) + QStringLiteral(",... (%1 values)").arg(values.size());
}

// A number where the value reads as one (a type's decimal text), else its text (hex, bin).
QJsonValue JsonValue(const QString &text)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok ? QJsonValue(v) : QJsonValue(text);
}

QJsonArray JsonValues(const QStringList &values)
{
    QJsonArray a;
    for (const QString &v : values)
        a.append(JsonValue(v));
    return a;
}

QString WithUnit(const ValueRow &r)
{
    return r.unit.isEmpty() ? r.value : r.value + QLatin1Char(' ') + r.unit;
}
} // namespace

namespace Console {
void Out(const QString &line)
{
    QMutexLocker lock(&ConsoleMutex());
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void OutRaw(const QString &text)
{
    QMutexLocker lock(&ConsoleMutex());
    std::fputs(text.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

void ErrRaw(const QString &text)
{
    QMutexLocker lock(&ConsoleMutex());
    std::fflush(stdout);
    std::fputs(text.toUtf8().constData(), stderr);
    std::fflush(stderr);
}

void Err(const QString &line)
{
    QMutexLocker lock(&ConsoleMutex());
    std::fflush(stdout);
    std::fputs(line.toUtf8().constData(), stderr);
    if (!line.endsWith(QLatin1Char('\n')))
        std::fputc('\n', stderr);
    std::fflush(stderr);
}

bool StdoutIsTerminal() { return isatty(fileno(stdout)) != 0; }
} // namespace Console

QString OutcomeKey(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Pending: return QStringLiteral("pending");
    case Outcome::Good: return QStringLiteral("ok");
    case Outcome::GivenUp: return QStringLiteral("given-up");
    case Outcome::Dropped: return QStringLiteral("dropped");
    case Outcome::Refused: return QStringLiteral("refused");
    case Outcome::Unreported: return QStringLiteral("unreported");
    case Outcome::Interrupted: return QStringLiteral("interrupted");
    }
    return QString();
}

Output::Output(Format f, bool station) : format(f), showStation(station) {}

QString Output::Name(int32_t station, const QString &name) const
{
    return showStation ? QStringLiteral("%1@%2").arg(name).arg(station) : name;
}

void Output::PollHeader()
{
    if (format == Format::Csv && !headerDone)
        Console::Out(QStringLiteral("cycle,time_s,station,address,value,status"));
    headerDone = true;
}

void Output::PollCycle(qint64 cycle, double seconds, const QList<ValueRow> &rows)
{
    PollHeader();
    if (format == Format::Csv || format == Format::Json) {
        // One write per cycle: a reader still gets each cycle whole and at once.
        QString lines;
        for (const ValueRow &r : rows) {
            const QString status = r.fresh ? QStringLiteral("ok") : QStringLiteral("stale");
            if (format == Format::Csv) {
                lines += QStringLiteral("%1,%2,%3,%4,%5,%6\n")
                             .arg(cycle)
                             .arg(seconds, 0, 'f', 3)
                             .arg(r.station)
                             .arg(r.name)
                             .arg(r.value)
                             .arg(status);
            } else {
                QJsonObject o;
                o.insert(QStringLiteral("cycle"), double(cycle));
                o.insert(QStringLiteral("time"), seconds);
                o.insert(QStringLiteral("station"), r.station);
                o.insert(QStringLiteral("address"), r.name);
                o.insert(QStringLiteral("value"), JsonValue(r.value));
                if (!r.unit.isEmpty())
                    o.insert(QStringLiteral("unit"), r.unit);
                o.insert(QStringLiteral("status"), status);
                lines += Json(o) + QLatin1Char('\n');
            }
        }
        Console::OutRaw(lines);
        return;
    }
    // The live table: redrawn in place on a terminal, printed block by block elsewhere.
    QString text;
    const bool live = format == Format::Table && Console::StdoutIsTerminal();
    if (live)
        text += QStringLiteral("\x1b[H\x1b[2J");
    text += QStringLiteral("cycle %1   %2 s%3\n")
                .arg(cycle)
                .arg(seconds, 0, 'f', 2)
                .arg(live ? QStringLiteral("   (Ctrl-C stops)") : QString());
    text += QStringLiteral("%1 %2 %3\n")
                .arg(QStringLiteral("address"), -12)
                .arg(QStringLiteral("value"), 12)
                .arg(QStringLiteral("status"));
    for (const ValueRow &r : rows)
        text += QStringLiteral("%1 %2 %3\n")
                    .arg(Name(r.station, r.name), -12)
                    .arg(WithUnit(r), 12)
                    .arg(r.fresh ? QStringLiteral("ok") : QStringLiteral("stale"));
    Console::OutRaw(text);
}

void Output::ReadValues(const QList<ValueRow> &rows)
{
    for (const ValueRow &r : rows) {
        if (format == Format::Csv) {
            if (!headerDone)
                Console::Out(QStringLiteral("station,address,value,status"));
            headerDone = true;
            Console::Out(QStringLiteral("%1,%2,%3,ok").arg(r.station).arg(r.name).arg(r.value));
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
            Console::Out(QStringLiteral("%1 = %2").arg(Name(r.station, r.name), WithUnit(r)));
        }
    }
}

void Output::ReadFailed(int32_t station, const QString &address, const Tracked &t)
{
    if (format == Format::Csv) {
        if (!headerDone)
            Console::Out(QStringLiteral("station,address,value,status"));
        headerDone = true;
        Console::Out(QStringLiteral("%1,%2,,%3").arg(station).arg(address, OutcomeKey(t.outcome)));
    } else if (format == Format::Json) {
        QJsonObject o;
        o.insert(QStringLiteral("station"), station);
        o.insert(QStringLiteral("address"), address);
        o.insert(QStringLiteral("status"), OutcomeKey(t.outcome));
        if (t.resultCode >= 0)
            o.insert(QStringLiteral("result"), t.resultCode);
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
        Console::Out(QStringLiteral("%1,%2,\"%3\",%4,%5")
                         .arg(station)
                         .arg(address, Join(values), OutcomeKey(t.outcome))
                         .arg(t.resultCode));
    } else if (format == Format::Json) {
        QJsonObject o;
        o.insert(QStringLiteral("station"), station);
        o.insert(QStringLiteral("address"), address);
        o.insert(QStringLiteral("values"), JsonValues(values));
        o.insert(QStringLiteral("status"), OutcomeKey(t.outcome));
        if (t.resultCode >= 0)
            o.insert(QStringLiteral("result"), t.resultCode);
        Console::Out(Json(o));
    } else {
        QString line = QStringLiteral("%1 <- %2: %3")
                           .arg(Name(station, address), Short(values), OutcomeText(t));
        if (t.outcome == Outcome::Good && t.resultCode >= 0)
            line += QStringLiteral(" (result %1)").arg(t.resultCode);
        Console::Out(line);
    }
}

void Output::ReadBack(int32_t station, const QString &address, const QStringList &values,
                      bool match)
{
    if (format == Format::Csv) {
        Console::Out(QStringLiteral("%1,%2,\"%3\",%4,")
                         .arg(station)
                         .arg(address, Join(values),
                              match ? QStringLiteral("read-back-ok")
                                    : QStringLiteral("read-back-differs")));
    } else if (format == Format::Json) {
        QJsonObject o;
        o.insert(QStringLiteral("station"), station);
        o.insert(QStringLiteral("address"), address);
        o.insert(QStringLiteral("readback"), JsonValues(values));
        o.insert(QStringLiteral("match"), match);
        Console::Out(Json(o));
    } else {
        Console::Out(QStringLiteral("%1 read back %2: %3")
                         .arg(Name(station, address), Short(values),
                              match ? QStringLiteral("matches") : QStringLiteral("DIFFERS")));
    }
}
