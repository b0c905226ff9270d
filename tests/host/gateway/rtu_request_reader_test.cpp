// Where an RTU request ends on the slave's line, and what is noise.
#include "gateway/rtu_request_reader.h"
#include "wire/rtu_line.h"

#include <gtest/gtest.h>

namespace {

QByteArray Frame(const char *hex)
{
    return RtuFrame(QByteArray::fromHex(hex));
}

TEST(RtuRequestReader, RequestsEndAtTheirFunctionsLength)
{
    const QByteArray read = Frame("010310640002");             // D100:2 of station 1
    const QByteArray write = Frame("0210106500020400090001");  // 16: D101:2 of station 2
    RtuRequestReader r;
    MbapRequest got;
    // In pieces, as a USB adapter delivers them, and run together.
    r.Feed(read.left(3));
    EXPECT_FALSE(r.Take(&got));
    r.Feed(read.mid(3) + write.left(7));
    ASSERT_TRUE(r.Take(&got));
    EXPECT_EQ(got.unit, 1);
    EXPECT_EQ(got.pdu.toHex(), QByteArray("0310640002"));
    EXPECT_FALSE(r.Take(&got));
    r.Feed(write.mid(7));
    ASSERT_TRUE(r.Take(&got));
    EXPECT_EQ(got.unit, 2);
    EXPECT_EQ(got.pdu.toHex(), QByteArray("10106500020400090001"));
    EXPECT_EQ(r.Held(), 0);
}

TEST(RtuRequestReader, NoiseIsDroppedUntilTheLineGoesQuiet)
{
    const QByteArray read = Frame("010310640002");
    QByteArray bad = read;
    bad[3] = char(bad[3] ^ 0x01);
    RtuRequestReader r;
    MbapRequest got;
    // A failed CRC: the good frame right behind it is not trusted either, nor is it at the
    // silence (its start cannot be known).
    r.Feed(bad + read);
    EXPECT_FALSE(r.Take(&got));
    EXPECT_FALSE(r.Silence(&got));
    // After the silence, the next frame is read.
    r.Feed(read);
    EXPECT_TRUE(r.Take(&got));
    // Longer than any frame: dropped, nothing grows; a request the silence ends is not taken.
    for (const QByteArray &flood : {QByteArray(300, char(0x11)),  // no known length
                                    QByteArray::fromHex("0110000000FFFF") + QByteArray(260, 0)}) {
        r.Feed(flood.left(kRtuMaxFrame));
        r.Feed(flood.mid(kRtuMaxFrame));
        EXPECT_FALSE(r.Take(&got));
        EXPECT_EQ(r.Held(), 0);
        EXPECT_FALSE(r.Silence(&got));
    }
    // Several whole frames at once are all taken.
    r.Feed(read + read + read);
    EXPECT_TRUE(r.Take(&got) && r.Take(&got) && r.Take(&got));
}

TEST(RtuRequestReader, OtherFunctionsEndAtTheSilence)
{
    RtuRequestReader r;
    MbapRequest got;
    r.Feed(Frame("0111"));  // 17, report slave id: no length of its own
    EXPECT_FALSE(r.Take(&got));
    ASSERT_TRUE(r.Silence(&got));
    EXPECT_EQ(got.pdu.toHex(), QByteArray("11"));
    // Half a request when the line went quiet is nothing.
    r.Feed(Frame("010310640002").left(5));
    EXPECT_FALSE(r.Silence(&got));
    EXPECT_EQ(r.Held(), 0);
}

// Over TCP the gateway closes a connection by what it dropped since its last sound request,
// and lets the end of what came stand for the silence only where the silence decides.
TEST(RtuRequestReader, DroppedBytesCountUntilASoundRequest)
{
    const QByteArray read = Frame("010310640002");
    QByteArray bad = read;
    bad[7] = char(bad[7] ^ 0x01);
    RtuRequestReader r;
    MbapRequest got;
    r.Feed(read.left(5));
    EXPECT_FALSE(r.WaitsForSilence());  // half a known request waits for the rest
    r.Feed(read.mid(5));
    ASSERT_TRUE(r.Take(&got));
    r.Feed(bad + read);
    EXPECT_FALSE(r.Take(&got));
    EXPECT_TRUE(r.WaitsForSilence());
    r.Feed(read);  // still noise: dropped too
    EXPECT_EQ(r.Dropped(), 3 * read.size());
    EXPECT_FALSE(r.Silence(&got));
    r.Feed(Frame("0111").left(3));  // no known length, and its CRC fails at the silence
    EXPECT_TRUE(r.WaitsForSilence());
    EXPECT_FALSE(r.Silence(&got));
    EXPECT_EQ(r.Dropped(), 3 * read.size() + 3);
    r.Feed(read);
    ASSERT_TRUE(r.Take(&got));
    EXPECT_EQ(r.Dropped(), 0);
    r.Feed(Frame("0111"));
    ASSERT_TRUE(r.Silence(&got));
    EXPECT_EQ(r.Dropped(), 0);
}

TEST(RtuRequestReader, LengthByFunction)
{
    struct {
        const char *hex;
        int length;
    } cases[] = {{"01", -1},
                 {"0103", 8},
                 {"0106", 8},
                 {"010F", -1},
                 {"010F0000000A02", 11},
                 {"0110000000020400", 13},
                 {"0110000000FFFF", 264},
                 {"0111", 0},
                 {"012B", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(RtuRequestLength(QByteArray::fromHex(c.hex)), c.length) << c.hex;
}

}  // namespace
