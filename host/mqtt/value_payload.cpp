/*
 * Turns a reading into the JSON payload of a value and decides whether a new reading differs
 * enough from the last to count as a change. ParseDeadband reads one option, DeadbandFor picks the
 * band that applies to a name, and IsChange measures two readings against it; nothing is kept
 * between calls.
 */
#include "value_payload.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

QString QualityName(Quality q)
{
    switch (q) {
    case Quality::Good: return QStringLiteral("good");
    case Quality::Stale: return QStringLiteral("stale");
    case Quality::Offline: return QStringLiteral("offline");
    case Quality::NeverRead: return QStringLiteral("never-read");
    }
    return QString();
}

QByteArray ValueJson(const ValueReading &r, bool numeric, qint64 seq)
{
    QJsonObject o;
    bool isNumber = false;
    const double number = r.text.toDouble(&isNumber);
    // Text such as "nan" or "inf" parses as a double, but JSON has no number for it, so it goes
    // out as a string.
    if (!r.hasValue)
        o.insert(QStringLiteral("value"), QJsonValue::Null);
    else if (numeric && isNumber && std::isfinite(number))
        o.insert(QStringLiteral("value"), number);
    else
        o.insert(QStringLiteral("value"), r.text);
    o.insert(QStringLiteral("ts"),
             QDateTime::fromMSecsSinceEpoch(r.readMs, Qt::UTC).toString(Qt::ISODateWithMs));
    o.insert(QStringLiteral("quality"), QualityName(r.quality));
    o.insert(QStringLiteral("seq"), double(seq));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

bool ParseDeadband(const QString &text, Deadband *out, QString *error)
{
    // The last '=' splits, so a name may itself hold one: "A=B=2%" gives name "A=B" and 2 percent.
    // Without '=', eq is -1 and mid(0) takes the whole text.
    const int eq = text.lastIndexOf(QLatin1Char('='));
    Deadband d;
    d.name = eq < 0 ? QString() : text.left(eq);
    QString amount = text.mid(eq + 1).trimmed();
    d.percent = amount.endsWith(QLatin1Char('%'));
    if (d.percent)
        amount.chop(1);
    bool ok = false;
    d.amount = amount.toDouble(&ok);
    // "=5" is refused, since an empty name marks the general band. On failure *out stays
    // untouched.
    if ((eq >= 0 && d.name.isEmpty()) || !ok || !std::isfinite(d.amount) || d.amount < 0) {
        *error = QStringLiteral("--deadband %1: expected [NAME=]AMOUNT[%] with AMOUNT 0 or more "
                                "(e.g. 0.5, Tank.Level=2%)")
                     .arg(text);
        return false;
    }
    *out = d;
    return true;
}

// An exact name wins wherever it stands in the list; among several general bands the last one
// counts.
Deadband DeadbandFor(const QList<Deadband> &bands, const QString &name)
{
    Deadband general;
    for (const Deadband &d : bands) {
        if (d.name == name)
            return d;
        if (d.name.isEmpty())
            general = d;
    }
    return general;
}

bool IsChange(const Deadband &band, const QString &last, const QString &now)
{
    if (last == now)
        return false;
    bool a = false, b = false;
    const double was = last.toDouble(&a), is = now.toDouble(&b);
    if (!a || !b || band.amount <= 0)
        return true;
    // A percentage is taken of the last value: 2% of 50 gives a limit of 1, so 50.9 is no change
    // and 51 is one.
    const double limit = band.percent ? std::fabs(was) * band.amount / 100.0 : band.amount;
    // Against zero a percentage is no band at all: any change is one.
    return limit <= 0 || std::fabs(is - was) >= limit;
}
