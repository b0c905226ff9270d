// What a value message of the bridge carries, beside the value: when its reply was decoded (the
// source timestamp) and how good it is; and the deadband that decides whether a new reading is a
// change worth a message.
#ifndef DVPHOST_VALUE_PAYLOAD_H
#define DVPHOST_VALUE_PAYLOAD_H

#include <QByteArray>
#include <QList>
#include <QString>

// Good: read now. Stale: its last read failed (the value is the one read before). Offline: its
// station is taken out of polling for not answering. NeverRead: no read of it has succeeded.
enum class Quality { Good, Stale, Offline, NeverRead };

// "good", "stale", "offline", "never-read".
QString QualityName(Quality q);

struct ValueReading {
    bool hasValue = false;  // false: never read
    QString text;           // the value in its type, as the plain payload shows it
    Quality quality = Quality::NeverRead;
    qint64 readMs = 0;  // source timestamp, ms since the epoch
};

// {"value":3.5,"ts":"2027-01-05T02:40:00.123Z","quality":"good","seq":17}: the value as a JSON
// number when numeric is set and the text is one, else as text; null when never read.
QByteArray ValueJson(const ValueReading &r, bool numeric, qint64 seq);

// Publish on change, unless the change is within the band: a new value goes out when it differs
// from the one last published by at least `amount` (or `amount` percent of it).
struct Deadband {
    QString name;  // the point it is for; empty: every point without one of its own
    double amount = 0;
    bool percent = false;
};

// "[NAME=]AMOUNT[%]"; false with the reason.
bool ParseDeadband(const QString &text, Deadband *out, QString *error);
// The deadband for the point named so: its own, else the general one, else none (amount 0).
Deadband DeadbandFor(const QList<Deadband> &bands, const QString &name);
// Whether `now` is a change from `last` worth publishing. Texts that are not both numbers
// (hex, bin) change whenever they differ.
bool IsChange(const Deadband &band, const QString &last, const QString &now);

#endif
