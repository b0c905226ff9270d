// Where a Modbus TCP reply ends and whose it is, and what a failed one is told as.
#include "wire/mbap_line.h"
#include "wire/reply_diagnosis.h"

#include <gtest/gtest.h>

namespace {

TEST(MbapLine, ReplyEndsAtTheLengthItsHeaderGives)
{
    struct {
        const char *hex;
        int length;  // MbapFrameLength
        bool complete;
    } cases[] = {
        {"", -1, false},
        {"00030000", -1, false},                   // the header not all there
        {"000300000005", 11, false},               // header only
        {"00030000000501030204", 11, false},       // one byte short
        {"00030000000501030204D2", 11, true},      // D100's reply
        {"000400000003019002", 9, true},           // an exception, shorter than any answer
        {"00030000000501030204D2AABB", 11, true},  // what follows is the next frame's
        {"00030001000501030204D2", 0, false},      // protocol id 1: no header
        {"000300000000", 0, false},                // a length of nothing
    };
    for (const auto &c : cases) {
        const QByteArray bytes = QByteArray::fromHex(c.hex);
        EXPECT_EQ(MbapFrameLength(bytes), c.length) << c.hex;
        EXPECT_EQ(MbapReplyComplete(bytes), c.complete) << c.hex;
    }
}

TEST(MbapLine, StaleFramesAreSplitByTheirHeaders)
{
    // Noise, D100's reply from station 1, an exception from station 2, half a frame.
    QByteArray bytes =
        QByteArray::fromHex("FF00030000000501030204D2000400000003029002000500000005");
    EXPECT_EQ(TakeMbapReplies(&bytes), QList<int>({1, 2}));
    EXPECT_EQ(bytes.toHex(), QByteArray("000500000005"));
}

TEST(MbapLine, FailuresAreToldInModbusTcpTerms)
{
    const QByteArray request = QByteArray::fromHex("000700000006010310640001");
    struct {
        const char *reply;
        ReplyKind kind;
        const char *text;
    } cases[] = {
        {"", ReplyKind::Silence, "no reply from station 1 within 500 ms (1 attempt)"},
        {"00060000000501030204D2", ReplyKind::WrongTransaction,
         "reply failed its check: wrong transaction 6 (1 attempt)"},
        {"00070001000501030204D2", ReplyKind::NotAFrame,
         "reply is not a Modbus TCP frame (1 attempt)"},
        {"000700000005010302", ReplyKind::TooShort, "reply too short: 9 of 11 bytes (1 attempt)"},
        {"00070000000502030204D2", ReplyKind::WrongStation,
         "reply failed its check: wrong station 2 (1 attempt)"},
        {"000700000003018302", ReplyKind::Exception,
         "exception 02 (illegal data address) from station 1"},
    };
    for (const auto &c : cases) {
        const ReplyDiagnosis d =
            DiagnoseModbusTcpReply(request, 1, QByteArray::fromHex(c.reply), 11, false);
        EXPECT_EQ(int(d.kind), int(c.kind)) << c.reply;
        EXPECT_EQ(FailureText(d, 500, 1).toStdString(), c.text) << c.reply;
    }
}

}  // namespace
