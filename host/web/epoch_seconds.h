// A local clock reading as seconds since the epoch, for the trends' time axis, without asking
// the C library for the zone each time: that reads /etc/localtime's status per call, and a
// console turns a report's local time into the epoch for every cycle.
#ifndef DVPHOST_WEB_EPOCH_SECONDS_H
#define DVPHOST_WEB_EPOCH_SECONDS_H

#include <QDateTime>

class EpochSeconds {
public:
    // The same as t.toMSecsSinceEpoch() / 1000.0. The zone's offset is kept for one local
    // minute and daylight-saving state: zones change their offset on a minute, and the hour a
    // clock goes back is told apart by that state.
    double Of(const QDateTime &t);

private:
    bool known = false;
    qint64 minute = 0;  // local, since the epoch
    bool daylight = false;
    qint64 offsetMs = 0;  // local less UTC
};

#endif
