#include "web/epoch_seconds.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <ctime>

namespace {

// The local clock of a zone, for one test.
class LocalZone {
public:
    explicit LocalZone(const char *zone) : had(qEnvironmentVariableIsSet("TZ")), old(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~LocalZone()
    {
        if (had)
            qputenv("TZ", old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    const bool had;
    const QByteArray old;
};

// Across each change of the offset in a year (both ways, an hour and half an hour, in zones
// east and west of UTC), every local reading maps to the instant it was made at, as the
// zone-asking conversion maps it; one converter follows the clock the whole time, as the
// console's does.
TEST(EpochSeconds, FollowsEveryOffsetChangeOfTheZone)
{
    for (const char *zone : {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe"}) {
        if (!QTimeZone(zone).isValid()) {
            ADD_FAILURE() << zone << ": no such zone here";
            continue;
        }
        const LocalZone local(zone);
        const QDateTime from(QDate(2027, 1, 1), QTime(0, 0), Qt::UTC);
        const QTimeZone::OffsetDataList changes =
            QTimeZone(zone).transitions(from, from.addYears(1));
        ASSERT_GE(changes.size(), 2) << zone;
        EpochSeconds epoch;
        for (const QTimeZone::OffsetData &change : changes) {
            const qint64 at = change.atUtc.toMSecsSinceEpoch();
            // Steps of 7.3 s: readings on every second and between them.
            for (qint64 ms = at - 7200000; ms <= at + 7200000; ms += 7300) {
                const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
                ASSERT_EQ(epoch.Of(t), ms / 1000.0) << zone << " " << ms;
            }
            // Two readings the length of the change apart: where the clock goes back they
            // show the same local minute, once in summer time and once not.
            const qint64 step = qAbs(change.daylightTimeOffset) > 0
                                    ? qint64(qAbs(change.daylightTimeOffset)) * 1000
                                    : 3600000;
            EpochSeconds sparse;
            for (const qint64 ms : {at - step + 1000, at + 1000}) {
                const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
                EXPECT_EQ(sparse.Of(t), ms / 1000.0) << zone << " " << ms;
            }
        }
    }
}

}  // namespace
