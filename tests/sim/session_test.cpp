// A session cutting a byte stream into requests and answering them.
#include "session.h"

#include <gtest/gtest.h>

using namespace dvpsim;

namespace {

class SessionTest : public ::testing::Test {
protected:
    SessionTest() : model(QList<int>() << 1 << 2), faults(FaultRates(), 1, 0) {}

    std::unique_ptr<Session> make(bool forward)
    {
        SessionConfig cfg;
        cfg.forward = forward;
        return std::make_unique<Session>(model, cfg, faults, stats,
                                         [this](const QByteArray &b) { wire.append(b); });
    }

    PlcModel model;
    FaultInjector faults;
    ServeStats stats;
    QByteArray wire;
};

TEST_F(SessionTest, AsciiStreamWithNoiseAndForeignFrames)
{
    auto s = make(false);
    const QByteArray in = QByteArray("\x00\x13noise", 7) + ":0106106404D2AF\r\n"  // D100=1234
                          + ":0303100000 01E9\r\n"                                // malformed
                          + ":030310000001E9\r\n"  // station 3 is not ours
                          + ":01031000000AE3\r\n"  // bad LRC
                          + ":000610000005E5\r\n"  // broadcast D0=5
                          + ":0103106400";         // first half of a read of D100
    s->receive(in);
    EXPECT_EQ(wire, QByteArray(":0106106404D2AF\r\n"));
    s->receive("0187\r\n");
    EXPECT_EQ(wire, QByteArray(":0106106404D2AF\r\n:01030204D224\r\n"));
    EXPECT_EQ(model.station(2)->d.at(0), 5);
    EXPECT_EQ(stats.requests, 3u);
    EXPECT_EQ(stats.replies, 2u);
    EXPECT_EQ(stats.ignored, 3u);
}

TEST_F(SessionTest, ForwardModeTakesRecordsNotFrames)
{
    auto s = make(true);
    s->receive(":01031000000AE2\r\n");
    EXPECT_TRUE(wire.isEmpty());
    // Read D100 x10 (the driver's worked example) after the ASCII noise.
    model.station(1)->d[100] = 1234;
    s->receive(QByteArray::fromHex("16020001010006000000640"
                                   "00A00000000000000008E"));
    EXPECT_EQ(wire, QByteArray(":01031404D200000000000000000000000000000000000012\r\n"));
}

TEST(SessionPace, BusTimeOfRequestAndReply)
{
    struct Row {
        int baud;
        qint64 req, rep;
        qint64 us;
    };
    const Row rows[] = {
        {0, 17, 17, 0},
        {9600, 17, 17, 35417},  // 340 bits, to the microsecond (rounded up)
        {1200, 17, 17, 283334},
        {115200, 17, 15, 2778},  // under 3 ms: whole milliseconds would make it 3
        {115200, 1, 1, 174},
        {1, 600, 600, 12000000000},
    };
    for (const Row &r : rows)
        EXPECT_EQ(Session::paceDelayUs(r.baud, r.req, r.rep), r.us) << r.baud;
}

}  // namespace
