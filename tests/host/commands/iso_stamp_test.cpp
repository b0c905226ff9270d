#include "commands/iso_stamp.h"

#include <gtest/gtest.h>

namespace {

QString QtText(const QDateTime &t)
{
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

// One stamp through times in turn, as a poll's cycles give them: the text it keeps of a day and
// an offset must give way when either changes, and the time of day must be Qt's to the digit.
TEST(IsoStamp, WritesWhatQtWritesThroughDaysAndOffsets)
{
    const qint64 day = 86400000;
    const qint64 base = QDateTime(QDate(2027, 1, 5), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    const struct {
        qint64 ms;  // since the epoch
        int offsetS;
    } cases[] = {
        {base + 8 * 3600000 + 41 * 60000 + 7123, 3600},  // 09:41:07.123+01:00
        {base + 8 * 3600000 + 41 * 60000 + 7124, 3600},  // the next ms, same day and offset
        {base + 23 * 3600000 - 1, 3600},                 // 23:59:59.999 local
        {base + 23 * 3600000, 3600},                     // local midnight: the next day
        {base + 23 * 3600000, 7200},                     // the same instant, a new offset
        {base + day - 1, 0},                             // UTC: "Z"
        {base + day, 0},
        {base + 5000, -12600},  // -03:30: the day before locally
        {base + 5000, 19800},   // +05:30
        {base + 5000, 50400},   // +14:00
        {-1, 0},                // before the epoch
        {-day - 1, -3600},
        {base + 999, 0},
    };
    IsoStamp stamp;
    for (const auto &c : cases) {
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(c.ms, Qt::OffsetFromUTC, c.offsetS);
        EXPECT_EQ(stamp.Text(t), QtText(t)) << c.ms << " at " << c.offsetS;
    }
    // The machine's zone, and no time at all.
    const QDateTime now = QDateTime::currentDateTime();
    EXPECT_EQ(stamp.Text(now), QtText(now));
    EXPECT_EQ(stamp.Text(QDateTime()), QtText(QDateTime()));
}

}  // namespace
