// The reply diagnosis: every kind of bad reply told apart from the bytes alone. Frames are
// written out here, their LRCs worked out by hand (two's complement of the byte sum).
#include "wire/reply_diagnosis.h"

#include <gtest/gtest.h>

namespace {

// A read of D100, one register, from station 1: a good reply has 15 characters.
const QByteArray kReadD100(":01031064000187\r\n");

// One bad or good reply and what the diagnosis must make of it, used for both the ASCII and the
// RTU table. The two fields that name the answering station and function hold -1 where a case
// makes no claim about them, but -1 as the exception code is a real expectation.
struct Case {
    const char *what;
    QByteArray reply;
    // This is handed to DiagnoseReply as an input, so a reply whose checksum, station, function
    // and length all fit can still be refused; that is what CheckFailed covers.
    bool good;  // the driver's verdict
    ReplyKind kind;
    int gotStation, gotFunction, exceptionCode;
};

TEST(ReplyDiagnosis, TellsTheFailuresApart)
{
    // Except where the checksum or the framing is the point, each frame carries a matching LRC, so
    // that only the named fault can decide the kind. For the good one, 01+03+02+04+D2 = DC and
    // 100-DC = 24 in hex. A new case needs its LRC worked out the same way, or it may end as
    // BadLrc. The binary noise gives its size because it starts with a zero byte, where a plain
    // string literal would end and turn the case into silence.
    const Case cases[] = {
        {"good", ":01030204D224\r\n", true, ReplyKind::Good, -1, -1, -1},
        {"silence", "", false, ReplyKind::Silence, -1, -1, -1},
        {"exception 02", ":0183027A\r\n", false, ReplyKind::Exception, 1, 0x83, 2},
        {"another station", ":02030204D223\r\n", false, ReplyKind::WrongStation, 2, 3, -1},
        {"another function", ":01040204D223\r\n", false, ReplyKind::WrongFunction, 1, 4, -1},
        {"LRC off by one", ":01030204D225\r\n", false, ReplyKind::BadLrc, -1, -1, -1},
        {"a frame one byte short", ":010301D229\r\n", false, ReplyKind::TooShort, 1, 3, -1},
        {"cut off before CR LF", ":01030204", false, ReplyKind::TooShort, -1, -1, -1},
        {"a frame one byte long", ":0103030004D223\r\n", false, ReplyKind::WrongLength, 1, 3, -1},
        {"byte count wrong, length right", ":010301D20029\r\n", false, ReplyKind::CheckFailed, 1, 3,
         -1},
        {"binary noise", QByteArray("\x00\xff\x13", 3), false, ReplyKind::NotAFrame, -1, -1, -1},
        {"odd hex digits", ":01030204D2245\r\n", false, ReplyKind::NotAFrame, -1, -1, -1},
        {"noise, then a frame", "\x13:01030204D224\r\n", false, ReplyKind::WrongLength, 1, 3, -1},
    };
    for (const Case &c : cases) {
        // 15 is the length of a good reply: the colon, six bytes as twelve hex digits, CR and LF.
        const ReplyDiagnosis d = DiagnoseReply(kReadD100, 1, c.reply, 15, c.good);
        EXPECT_EQ(int(d.kind), int(c.kind)) << c.what;
        // Station and function are those asked for, so they must be filled in even when nothing
        // came back.
        EXPECT_EQ(d.station, 1) << c.what;
        EXPECT_EQ(d.function, 3) << c.what;
        // A reply with a failed LRC, or one cut off before its end, gives no station to rely on,
        // so those cases leave this check out.
        if (c.gotStation >= 0) {
            EXPECT_EQ(d.gotStation, c.gotStation) << c.what;
            EXPECT_EQ(d.gotFunction, c.gotFunction) << c.what;
        }
        EXPECT_EQ(d.exceptionCode, c.exceptionCode) << c.what;
        // The length counts everything received, noise included: the frame after one noise byte
        // gives 16, not 15.
        EXPECT_EQ(d.length, c.reply.size()) << c.what;
    }
}

// The same read in Modbus RTU (7 bytes back); CRCs from python3-pymodbus's computeCRC.
TEST(ReplyDiagnosis, RtuFailuresByCrcAndLength)
{
    // Function 03, address 0x1064, one register, then the two CRC bytes. The reply is 7 bytes:
    // station, function, byte count, two of data, two of CRC.
    const QByteArray request = QByteArray::fromHex("010310640001C115");
    // BadLrc stands for a failed CRC here too. The ASCII reply is 15 bytes where 7 were expected,
    // yet it must be told as a bad checksum and not as a wrong length.
    const Case cases[] = {
        {"good", QByteArray::fromHex("01030204D23AD9"), true, ReplyKind::Good, -1, -1, -1},
        {"exception 02", QByteArray::fromHex("018302C0F1"), false, ReplyKind::Exception, 1, 0x83,
         2},
        {"another station", QByteArray::fromHex("02030204D27ED9"), false, ReplyKind::WrongStation,
         2, 3, -1},
        {"another function", QByteArray::fromHex("01040204D23BAD"), false, ReplyKind::WrongFunction,
         1, 4, -1},
        {"CRC off by one", QByteArray::fromHex("01030204D23AD8"), false, ReplyKind::BadLrc, -1, -1,
         -1},
        {"cut short", QByteArray::fromHex("01030204D2"), false, ReplyKind::TooShort, -1, -1, -1},
        {"byte count wrong", QByteArray::fromHex("010302D200E4E4"), false, ReplyKind::CheckFailed,
         1, 3, -1},
        {"ASCII on an RTU line", ":01030204D224\r\n", false, ReplyKind::BadLrc, -1, -1, -1},
    };
    for (const Case &c : cases) {
        // The last argument selects RTU; the calls that leave it out are diagnosed as ASCII.
        const ReplyDiagnosis d = DiagnoseReply(request, 1, c.reply, 7, c.good, true);
        EXPECT_EQ(int(d.kind), int(c.kind)) << c.what;
        EXPECT_EQ(d.function, 3) << c.what;
        if (c.gotStation >= 0) {
            EXPECT_EQ(d.gotStation, c.gotStation) << c.what;
            EXPECT_EQ(d.gotFunction, c.gotFunction) << c.what;
        }
        EXPECT_EQ(d.exceptionCode, c.exceptionCode) << c.what;
    }
    // The kind is the same as for a bad LRC, so the text can say CRC only if the diagnosis keeps
    // which framing was used.
    ReplyDiagnosis bad =
        DiagnoseReply(request, 1, QByteArray::fromHex("01030204D23AD8"), 7, false, true);
    EXPECT_EQ(FailureText(bad, 500, 2),
              QStringLiteral("reply failed its check: bad CRC (2 attempts)"));
}

TEST(ReplyDiagnosis, ForwardingRecordsNameTheirStationApart)
{
    // A forwarding record is binary: the station comes from the job, the function is unknown,
    // and an exception is recognised by its high bit alone.
    const QByteArray record = QByteArray::fromHex("16000003000600000064000100000000000000008E");
    const ReplyDiagnosis d = DiagnoseReply(record, 3, ":03830278\r\n", 15, false);
    EXPECT_EQ(int(d.kind), int(ReplyKind::Exception));
    EXPECT_EQ(d.station, 3);
    EXPECT_EQ(d.exceptionCode, 2);
    // With no function known from the record, the station alone tells this reply apart: 2
    // answered, the job asked 3.
    EXPECT_EQ(int(DiagnoseReply(record, 3, ":02030204D223\r\n", 15, false).kind),
              int(ReplyKind::WrongStation));
}

TEST(ReplyDiagnosis, Texts)
{
    ReplyDiagnosis silence = DiagnoseReply(":040310000001E8\r\n", 4, "", 15, false);
    EXPECT_EQ(FailureText(silence, 500, 4),
              QStringLiteral("no reply from station 4 within 500 ms (4 attempts)"));
    const ReplyDiagnosis wrong = DiagnoseReply(kReadD100, 1, ":02030204D223\r\n", 15, false);
    EXPECT_EQ(FailureText(wrong, 500, 1),
              QStringLiteral("reply failed its check: wrong station 2 (1 attempt)"));
    // An exception is an answer, so its text names neither the timeout nor the attempts, though
    // both are passed in.
    const ReplyDiagnosis ex = DiagnoseReply(kReadD100, 1, ":0183027A\r\n", 15, false);
    EXPECT_EQ(FailureText(ex, 500, 2),
              QStringLiteral("exception 02 (illegal data address) from station 1"));
    EXPECT_EQ(FailureHint(ex), QStringLiteral("the address does not exist on this model"));
    // A code without a known meaning is shown as bare hex digits, with no name in brackets: 0x42
    // gives 42, not 66.
    ReplyDiagnosis unknown = ex;
    unknown.exceptionCode = 0x42;
    EXPECT_EQ(ReasonText(unknown), QStringLiteral("exception 42"));
    EXPECT_TRUE(FailureHint(silence).isEmpty());  // silence from one station tells nothing yet
}

// The PLC set to the other framing, or the line to another baud rate: told from the bytes.
TEST(ReplyDiagnosis, TellsTheOtherFramingFromNoise)
{
    const QByteArray rtuRead = QByteArray::fromHex("010310640001c115");
    const QByteArray rtuReply = QByteArray::fromHex("01030204d23ad9");  // D100 = 1234
    const struct {
        const char *what;
        bool rtu;  // dvphost's framing
        // The cut ASCII reply has exactly 7 characters, the length of the whole RTU reply, so the
        // length cannot give the framing away. The RTU noise is 7 bytes long for the same reason.
        QByteArray reply;
        const char *hint;
    } cases[] = {
        {"ASCII asked, RTU came", false, rtuReply, "the replies look like Modbus RTU: try --rtu"},
        {"RTU asked, ASCII came", true, ":01030204D224\r\n",
         "the replies look like Modbus ASCII: leave out --rtu"},
        {"RTU asked, ASCII cut at RTU's length", true, ":010302",
         "the replies look like Modbus ASCII: leave out --rtu"},
        {"ASCII asked, noise", false, QByteArray("\x93\xfe\x13\x7f\x01\x66", 6),
         "the replies look like another baud rate or parity: check baud, parity and data bits "
         "(7E1 is the DVP default; scan --settings auto finds them), and the wiring for noise"},
        {"RTU asked, noise", true, QByteArray("\x93\xfe\x13\x7f\x01\x66\x00", 7),
         "the replies look like another baud rate or parity: check baud, parity and data bits "
         "(RTU takes 8 data bits, 8E1 as a rule; scan --settings auto finds them), and the "
         "wiring for noise"},
    };
    for (const auto &c : cases) {
        // Request, expected length and framing flag must change together: 7 bytes for RTU, 15
        // characters for ASCII.
        const ReplyDiagnosis d =
            DiagnoseReply(c.rtu ? rtuRead : kReadD100, 1, c.reply, c.rtu ? 7 : 15, false, c.rtu);
        EXPECT_EQ(FailureHint(d).toStdString(), c.hint) << c.what;
    }
}

}  // namespace
