// The time of a poll cycle as CSV and JSON lines give it: "2027-01-05T08:41:07.123+01:00", the
// offset that of the time given ("Z" at UTC).
#ifndef DVPHOST_ISO_STAMP_H
#define DVPHOST_ISO_STAMP_H

#include <QDateTime>
#include <QString>

// Qt writes the date and the offset, once a day (or when the offset changes); the time of day
// is written here: Qt's text costs more than a cycle's hundreds of kept CSV rows.
class IsoStamp {
public:
    QString Text(const QDateTime &t);

private:
    bool made = false;
    qint64 day = 0;  // local days since the epoch
    int offset = 0;
    QString date;  // "2027-01-05T"
    QString zone;  // "+01:00", "Z"
};

#endif
