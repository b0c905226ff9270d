#include "sd_notify.h"

#ifdef DVP_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace {

// A period beyond this (a month) is kept as this: the loop's clock stays far from overflow.
const uint64_t kLongestUsec = uint64_t(31) * 24 * 3600 * 1000000;

void Notify(const QByteArray &text)
{
#ifdef DVP_HAVE_SYSTEMD
    sd_notify(0, text.constData());
#else
    Q_UNUSED(text);
#endif
}

// A status line is one line: what follows a line break would read as another assignment.
QByteArray StatusLine(const QString &status)
{
    QString s = status;
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return "STATUS=" + s.toUtf8();
}

}  // namespace

void NotifyReady(const QString &status)
{
    Notify("READY=1\n" + StatusLine(status));
}

void NotifyStopping(const QString &status)
{
    Notify("STOPPING=1\n" + StatusLine(status));
}

qint64 WatchdogUsec()
{
#ifdef DVP_HAVE_SYSTEMD
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0)
        return qint64(qMin<uint64_t>(usec, kLongestUsec));
#endif
    return 0;
}

WatchdogKeeper::WatchdogKeeper(qint64 periodUsec, std::function<qint64()> nowNs)
    : intervalNs(qBound<qint64>(2, periodUsec, qint64(kLongestUsec)) * 500), now(std::move(nowNs))
{}

void WatchdogKeeper::OnTurn()
{
    const qint64 t = now();
    if (t < nextNs)
        return;
    Notify("WATCHDOG=1");
    nextNs = t + intervalNs;
}

qint64 WatchdogKeeper::NextTurnNs() const
{
    return nextNs;
}
