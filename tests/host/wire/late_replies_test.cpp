#include "wire/late_replies.h"

#include <gtest/gtest.h>

namespace {
const qint64 kMs = 1000000;
const QByteArray kD0(":010310000003E9\r\n");
const QByteArray kD100(":010310640003\r\n");

QByteArray WithCrc(const QByteArray &hex)
{
    QByteArray f = QByteArray::fromHex(hex);
    quint16 crc = 0xFFFF;
    for (const char b : f) {
        crc ^= quint8(b);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    f.append(char(crc & 0xFF));
    f.append(char(crc >> 8));
    return f;
}
}  // namespace

TEST(LateReplies, RetryGoesAtOnceOtherRequestWaitsUntilTheOwedReplyCame)
{
    LateReplies late(500);
    late.Sent(1, kD0, 0);
    late.NoWholeReply(false);
    EXPECT_EQ(late.QuietNeededNs(1, kD0, 500 * kMs), 0);  // a retry: no wait
    EXPECT_GT(late.QuietNeededNs(1, kD100, 500 * kMs), 0);
    EXPECT_EQ(late.QuietNeededNs(2, kD100, 500 * kMs), 0);  // another station: no wait
    late.Late(1, 1600 * kMs);                               // the owed reply, 1.6 s late
    EXPECT_EQ(late.QuietNeededNs(1, kD100, 1600 * kMs), 0);
    EXPECT_EQ(late.TimeoutMs(1), 2400);
    EXPECT_EQ(late.TimeoutMs(2), 500);
    const QStringList notes = late.TakeNotes();
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes.first(), QStringLiteral("station 1 answers after 1.6 s, beyond --timeout 500 "
                                            "ms: waiting up to 2.4 s for it from now on"));
    late.Sent(1, kD0, 5000 * kMs);
    late.NoWholeReply(true);
    late.Late(1, 6900 * kMs);  // within the raised timeout: no change, nothing said
    EXPECT_EQ(late.TimeoutMs(1), 2400);
    EXPECT_TRUE(late.TakeNotes().isEmpty());
    // A reply beyond four timeouts is a stalled station's kept one: no reply time to wait for.
    late.Sent(1, kD0, 10000 * kMs);
    late.NoWholeReply(false);
    late.Late(1, 19000 * kMs);
    EXPECT_EQ(late.TimeoutMs(1), 2400);
}

TEST(LateReplies, StalledStationKeepsItsRequestsInOrder)
{
    LateReplies late(200);
    late.Sent(1, kD0, 0);
    EXPECT_TRUE(late.NothingOwed());
    late.NoWholeReply(false);
    EXPECT_FALSE(late.NothingOwed());
    // Long past the bound and never heard: the request is kept, and the first reply to come in
    // the window of another request is its answer, not the current one's.
    late.Sent(1, kD100, 5000 * kMs);
    EXPECT_FALSE(late.Answers(1, 5001 * kMs));
    EXPECT_TRUE(late.NothingOwed());  // taken by that reply
    EXPECT_TRUE(late.Answers(1, 5002 * kMs));
}

TEST(LateReplies, LostRequestOfAStationThatSpokeSinceExpires)
{
    LateReplies late(200);
    late.Sent(1, kD0, 0);
    late.NoWholeReply(false);
    late.Sent(1, kD0, 200 * kMs);
    EXPECT_TRUE(late.Answers(1, 210 * kMs));  // the retry's answer carries D0 either way
    late.Late(1, 300 * kMs);
    EXPECT_FALSE(late.Owes(1, 301 * kMs));
}

TEST(TakeReplies, SplitsWholeRepliesAndKeepsAnUnfinishedTail)
{
    struct Case {
        QByteArray bytes;
        bool rtu;
        QList<int> stations;
        int left;
    };
    const QByteArray rtuRead = WithCrc("0103020001");
    const Case cases[] = {
        {"xx:0103020001F9\r\n:02030200", false, {1}, 9},
        {":0103\r\n:0283010000\r\n", false, {1, 2}, 0},
        {"noise", false, {}, 0},
        {rtuRead + rtuRead.left(3), true, {1}, 3},
        {WithCrc("018302") + WithCrc("020600010001"), true, {1, 2}, 0},
    };
    for (const Case &c : cases) {
        QByteArray b = c.bytes;
        const QList<int> got = TakeReplies(&b, c.rtu);
        EXPECT_EQ(got, c.stations) << c.bytes.toHex().constData();
        EXPECT_EQ(b.size(), c.left) << c.bytes.toHex().constData();
    }
}

// The shortcut for one sound RTU reply finds what splitting finds, and only then a station.
TEST(TakeReplies, OneReplyStationAgreesWithSplitting)
{
    const QByteArray read = WithCrc("0103020001");
    QByteArray badCrc = read;
    badCrc[badCrc.size() - 1] = char(badCrc.at(badCrc.size() - 1) ^ 1);
    const struct {
        QByteArray bytes;
        bool rtu;
        int station;
    } cases[] = {
        {read, true, 1},
        {WithCrc("058302"), true, 5},
        {QByteArray("\x07") + read, true, 1},  // a glitch byte before it is skipped
        {read + read, true, -1},
        {read.left(5), true, -1},
        {badCrc, true, -1},
        {QByteArray(), true, -1},
        {":0103020001F9\r\n", false, 1},
        {":0103\r\n:0283010000\r\n", false, -1},
    };
    for (const auto &c : cases) {
        QByteArray b = c.bytes;
        const QList<int> split = TakeReplies(&b, c.rtu);
        EXPECT_EQ(OneReplyStation(c.bytes, c.rtu), split.size() == 1 && b.isEmpty() ? split[0] : -1)
            << c.bytes.toHex().constData();
        EXPECT_EQ(OneReplyStation(c.bytes, c.rtu), c.station) << c.bytes.toHex().constData();
    }
}
