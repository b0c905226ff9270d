// Where an RTU reply ends, and the silence and character time of the line settings.
#include "wire/rtu_line.h"

#include <gtest/gtest.h>

namespace {

TEST(RtuLine, ReplyEndsAtItsLengthOrAnExceptionReply)
{
    struct {
        const char *hex;
        int replyLength;
        bool complete;
    } cases[] = {
        {"01030204D2", 7, false}, {"01030204D23AD9", 7, true},
        {"018302C0F1", 7, true},   // exception: five bytes, function | 0x80
        {"010302C0F1", 7, false},  // five bytes of a reply still coming
        {"018302C0F1", 5, true},  {"", 7, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RtuReplyComplete(QByteArray::fromHex(c.hex), c.replyLength), c.complete) << c.hex;
}

// Bytes taken at once end the reply where taking them one at a time would, however they came.
TEST(RtuLine, BytesTakenAtOnceEndWhereOneAtATimeWould)
{
    const struct {
        const char *hex;
        int replyLength;
    } cases[] = {
        {"01030204D23AD9", 7}, {"018302C0F1AABB", 7}, {"018302C0F1", 5},
        {"0183", 3},           {"01030204D23AD9FF", 7}, {"01", 7},
    };
    for (const auto &c : cases) {
        const QByteArray bytes = QByteArray::fromHex(c.hex);
        QByteArray one;
        for (int i = 0; i < bytes.size() && !RtuReplyComplete(one, c.replyLength); ++i)
            one.append(bytes.at(i));
        for (int split = 0; split <= bytes.size(); ++split) {
            QByteArray reply;
            int at = 0;
            for (const int end : {split, int(bytes.size())}) {
                if (RtuReplyComplete(reply, c.replyLength))
                    break;
                const int n = RtuReplyBytesToTake(reply, bytes.constData() + at, end - at,
                                                  c.replyLength);
                ASSERT_LE(n, end - at);
                reply.append(bytes.constData() + at, n);
                at += n;
            }
            EXPECT_EQ(reply, one) << c.hex << " split at " << split;
        }
    }
}

TEST(RtuLine, CharacterTimeAndSilence)
{
    const int bits = 11;  // 8E1
    struct {
        int baud;
        qint64 charNs;
        int silenceMs;
    } cases[] = {
        {9600, 1145833, 5},  // 3.5 x 1.146 ms = 4.01 ms
        {19200, 572916, 3},
        {115200, 95486, 2},  // the 1.75 ms floor
        {1200, 9166666, 33},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CharTimeNs(c.baud, bits), c.charNs) << c.baud;
        EXPECT_EQ(RtuSilenceMs(c.baud, bits), c.silenceMs) << c.baud;
    }
    EXPECT_TRUE(RtuCrcOk(QByteArray::fromHex("018302C0F1")));
    EXPECT_FALSE(RtuCrcOk(QByteArray::fromHex("018302F1C0")));
}

}  // namespace
