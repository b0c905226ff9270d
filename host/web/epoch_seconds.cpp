#include "epoch_seconds.h"

double EpochSeconds::Of(const QDateTime &t)
{
    if (!t.isValid() || t.timeSpec() != Qt::LocalTime)
        return t.toMSecsSinceEpoch() / 1000.0;
    // The wall clock's own fields, read as if they were UTC: no zone asked.
    const qint64 localMs = QDateTime(t.date(), t.time(), Qt::UTC).toMSecsSinceEpoch();
    const qint64 m = localMs >= 0 ? localMs / 60000 : (localMs - 59999) / 60000;
    const bool dst = t.isDaylightTime();
    if (!known || m != minute || dst != daylight) {
        offsetMs = localMs - t.toMSecsSinceEpoch();
        minute = m;
        daylight = dst;
        known = true;
    }
    return (localMs - offsetMs) / 1000.0;
}
