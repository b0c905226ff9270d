#include "mqtt/bridge_feed.h"

#include <QMap>

#include <gtest/gtest.h>

namespace {

const int kGood = 1;  // a good reply's result code

// The driver's copy of D0-D9 on station 1, as GetRegisterData hands it out.
QMap<int, uint16_t> image;

int32_t FakeGetRegisterData(const QString &, int32_t, const QString &addressText, int32_t,
                            QByteArray &values, int32_t count)
{
    values.clear();
    for (int i = 0; i < count; ++i) {
        const uint16_t v = image.value(addressText.toInt() + i);
        values.append(char(v & 0xff));
        values.append(char(v >> 8));
    }
    return 0;
}

PlcVar Block(int first, int count)
{
    PlcVar v;
    v.areaType = AreaD;
    v.station = 1;
    v.address = first;
    v.count = count;
    return v;
}

struct Taken {
    QList<BridgeSample> samples;
    QVector<qint64> readAgainMs;
};

Taken TakeAll(BridgeFeed &feed)
{
    Taken t;
    qint64 lost = 0;
    t.samples = feed.Take(&lost, &t.readAgainMs);
    EXPECT_EQ(lost, 0);
    return t;
}

QStringList Texts(const QList<BridgeSample> &samples)
{
    QStringList out;
    for (const BridgeSample &s : samples)
        out << QStringLiteral("%1=%2").arg(s.point).arg(s.reading.text);
    return out;
}

class BridgeFeedTest : public ::testing::Test {
protected:
    BridgeFeedTest()
    {
        image.clear();
        api.GetRegisterData = &FakeGetRegisterData;
        // Two runs of the driver's copy: D0-D2, and D5 beyond a gap.
        QList<Item> items;
        for (const char *text : {"D0:3", "D5"}) {
            Item item;
            QString error;
            EXPECT_TRUE(ParseItem(QString::fromLatin1(text), true, &item, &error));
            item.address.station = 1;
            items << item;
        }
        QString error;
        EXPECT_TRUE(MakeBridgePoints(items, QStringLiteral("p"), &points, &error));
    }
    DriverApi api;
    QList<BridgePoint> points;
};

// A reading that repeats its point's last one is no sample of its own, only a later time for
// it; whatever differs (the value) is a sample, in the order read, also after repeats.
TEST_F(BridgeFeedTest, RepeatsGiveOnlyTheirTimeAndChangesStayInOrder)
{
    BridgeFeed feed(api, points, WordOrder::LowFirst, nullptr);
    image[0] = 5;
    image[1] = 7;
    image[4] = 1;
    image[5] = 9;
    feed.OnRetired(Block(0, 6), kGood, TryReport());
    Taken first = TakeAll(feed);
    EXPECT_EQ(Texts(first.samples), QStringList({"0=5", "1=7", "2=0", "3=9"}));
    EXPECT_EQ(first.readAgainMs, QVector<qint64>({-1, -1, -1, -1}));

    // D1 changes, then stands still; D0 and D2 only repeat.
    image[1] = 8;
    feed.OnRetired(Block(0, 3), kGood, TryReport());
    feed.OnRetired(Block(0, 3), kGood, TryReport());
    image[0] = 6;
    feed.OnRetired(Block(0, 1), kGood, TryReport());
    Taken second = TakeAll(feed);
    EXPECT_EQ(Texts(second.samples), QStringList({"1=8", "0=6"}));
    // D0's change is its newest reading; D1's repeat and D2's come after what was taken.
    EXPECT_EQ(second.readAgainMs.at(0), -1);
    EXPECT_GE(second.readAgainMs.at(1), second.samples.first().reading.readMs);
    EXPECT_GE(second.readAgainMs.at(2), first.samples.last().reading.readMs);

    // Nothing read since: nothing to take, no time either.
    Taken third = TakeAll(feed);
    EXPECT_TRUE(third.samples.isEmpty());
    EXPECT_EQ(third.readAgainMs, QVector<qint64>({-1, -1, -1, -1}));
}

}  // namespace
