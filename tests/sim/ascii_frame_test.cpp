// The simulator's own ASCII framing: LRC, frame building and parsing, stream cutting.
#include "ascii_frame.h"

#include <QList>

#include <gtest/gtest.h>

using namespace dvpsim;

namespace {

// Station+PDU bytes and their frames; the first four rows are the example requests
// of a real DVP exchange, the last checks that an LRC of 256 is sent as "00".
struct FrameRow {
    // Hex digits without the LRC, which the builder has to add.
    const char *aduHex;
    const char *frame;
};
// The LRC is the two's complement of the byte sum. In the first row 01 + 03 + 10 + 0A = 1E, which
// gives E2. In the last row FF + 01 = 100, whose low byte is 0.
const FrameRow kFrames[] = {
    {"01031000000A", ":01031000000AE2\r\n"},
    {"010105000010", ":010105000010E9\r\n"},
    {"01100EC80002040001E240", ":01100EC80002040001E240F0\r\n"},
    {"0106106404D2", ":0106106404D2AF\r\n"},
    {"FF01", ":FF0100\r\n"},
};

TEST(AsciiFrame, BuildAndParseAgree)
{
    for (const FrameRow &r : kFrames) {
        const QByteArray adu = QByteArray::fromHex(r.aduHex);
        EXPECT_EQ(BuildAsciiFrame(adu), QByteArray(r.frame)) << r.aduHex;
        QByteArray parsed;
        EXPECT_EQ(ParseAsciiFrame(QByteArray(r.frame), &parsed), FrameStatus::Ok) << r.frame;
        EXPECT_EQ(parsed, adu);
    }
}

TEST(AsciiFrame, ParseRejects)
{
    struct Row {
        const char *frame;
        FrameStatus status;
    };
    // The row with the wrong LRC is well formed otherwise, so it must be told apart from the
    // malformed ones.
    const Row rows[] = {
        {":01031000000ae2\r\n", FrameStatus::Ok},  // lower case accepted
        {":01031000000AE3\r\n", FrameStatus::BadLrc},
        {":01031000000AE2\n", FrameStatus::Malformed},  // LF without CR
        {":01031000000AE2\r", FrameStatus::Malformed},
        {"01031000000AE2\r\n", FrameStatus::Malformed},  // no ':'
        {":01031000000AE\r\n", FrameStatus::Malformed},  // odd digit count
        {":0103100 000AE2\r\n", FrameStatus::Malformed},
        {":0100\r\n", FrameStatus::Malformed},  // no room for station, function, LRC
        {":\r\n", FrameStatus::Malformed},
        {"", FrameStatus::Malformed},
    };
    for (const Row &r : rows) {
        QByteArray adu;
        EXPECT_EQ(ParseAsciiFrame(QByteArray(r.frame), &adu), r.status) << r.frame;
    }
}

TEST(AsciiFrameSplitter, CutsStreamsAndResynchronises)
{
    struct Row {
        const char *what;
        QByteArray stream;
        QList<QByteArray> frames;
    };
    // A ':' always starts a new frame, so ":0103" is given up when the next ':' arrives. The
    // splitter does not check the LRC, which is why these short frames pass. The noise needs an
    // explicit length because it begins with a zero byte.
    const Row rows[] = {
        {"two frames in one chunk", ":0101\r\n:0202\r\n", {":0101\r\n", ":0202\r\n"}},
        {"noise before", QByteArray("\x00\xFFxx", 4) + ":0101\r\n", {":0101\r\n"}},
        {"cut frame restarted", ":0103:0101\r\n", {":0101\r\n"}},
        {"unfinished", ":0101", {}},
        {"only noise", "abc\r\n", {}},
    };
    for (const Row &r : rows) {
        AsciiFrameSplitter s;
        s.append(r.stream);
        QList<QByteArray> got;
        QByteArray f;
        // One append can complete several frames, so next is called until it finds no more.
        while (s.next(&f))
            got << f;
        EXPECT_EQ(got, r.frames) << r.what;
    }
}

TEST(AsciiFrameSplitter, FrameArrivingByteByByte)
{
    AsciiFrameSplitter s;
    const QByteArray frame(":01031000000AE2\r\n");
    QByteArray out;
    for (int i = 0; i < frame.size(); ++i) {
        // Asked before each byte is added, from the empty buffer up to the frame that lacks only
        // its LF.
        EXPECT_FALSE(s.next(&out));
        s.append(frame.mid(i, 1));
    }
    ASSERT_TRUE(s.next(&out));
    EXPECT_EQ(out, frame);
}

TEST(AsciiFrameSplitter, EndlessFrameIsDropped)
{
    AsciiFrameSplitter s;
    QByteArray out;
    s.append(":" + QByteArray(2000, '0'));
    EXPECT_FALSE(s.next(&out));
    // Without an end in sight the buffer must stay bounded. The ':' of the following frame then
    // brings the splitter back in step.
    EXPECT_LE(s.pending(), AsciiFrameSplitter::kMaxFrame);
    s.append(":0101\r\n");
    ASSERT_TRUE(s.next(&out));
    EXPECT_EQ(out, QByteArray(":0101\r\n"));
}

}  // namespace
