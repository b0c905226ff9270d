// What dvphost tells systemd when it runs as a service of Type=notify: ready once polling has
// started, alive from the request loop itself at half the watchdog's period (a loop that hangs
// stops saying so, and systemd restarts the service), stopping at the end, a status line
// throughout. Outside systemd (no NOTIFY_SOCKET), or in a build without libsystemd, every call
// does nothing.
#ifndef DVPHOST_SD_NOTIFY_H
#define DVPHOST_SD_NOTIFY_H

#include "driver/loop_listener.h"

#include <QString>

#include <functional>

// READY=1 with the status line.
void NotifyReady(const QString &status);
// STOPPING=1 with the status line.
void NotifyStopping(const QString &status);
// The watchdog period systemd asks this process to keep (WATCHDOG_USEC), in microseconds; 0
// when there is none.
qint64 WatchdogUsec();

// WATCHDOG=1 on the loop's turns, at most every half period; its NextTurnNs wakes an idle loop
// when the next one is due.
class WatchdogKeeper : public LoopListener {
public:
    // nowNs: the loop's clock (RequestLoop::NowNs).
    WatchdogKeeper(qint64 periodUsec, std::function<qint64()> nowNs);
    void OnTurn() override;
    qint64 NextTurnNs() const override;

private:
    const qint64 intervalNs;
    const std::function<qint64()> now;
    qint64 nextNs = 0;
};

#endif
