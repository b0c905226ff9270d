#include "protocol/ascii_codec.h"
#include "protocol/reply_check.h"

#include "protocol/forward_record.h"
#include "protocol/mbap_codec.h"
#include "protocol/read_request.h"
#include "protocol/rtu_codec.h"
#include "protocol/write_request.h"
#include "tests/support/ascii_frames.h"
#include "tests/support/reply_cases.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

using namespace dvp;

namespace {

SendFrame Frame(int32_t areaType, int32_t station, int32_t direction, int32_t count = 0,
                const char *request = "")
{
    SendFrame f;
    f.request = QByteArray(request);
    f.requestLength = f.request.size();
    f.job.areaType = areaType;
    f.job.station = station;
    f.job.direction = direction;
    f.job.count = count;
    return f;
}

// The reply in a heap block of exactly its size, so that any read past its end is caught.
class ExactBuffer {
public:
    explicit ExactBuffer(const std::string &bytes)
        : storage(new char[bytes.size() ? bytes.size() : 1]), size(int(bytes.size()))
    {
        bytes.copy(storage.get(), bytes.size());
        view = QByteArray::fromRawData(storage.get(), size);
    }
    const QByteArray &bytes() const { return view; }
    int32_t length() const { return size; }

private:
    std::unique_ptr<char[]> storage;
    int size;
    QByteArray view;
};

// The message a frame made here wraps, as the builders keep it beside their frames (empty for
// anything that is not an ASCII frame, a forwarding record among them).
Message RequestOf(const SendFrame &frame)
{
    const std::vector<uint8_t> m = support::FrameMessage(frame.request);
    return Message(reinterpret_cast<const char *>(m.data()), int(m.size()));
}

// 1: accepted with values, 2: accepted with nothing to decode, 0: refused.
int Check(const std::string &reply, int64_t length, const SendFrame &frame, bool forwarded = false)
{
    ExactBuffer buffer(reply);
    const ReplyVerdict v = CheckReply(buffer.bytes(), int32_t(length), frame, RequestOf(frame),
                                      forwarded, AsciiFraming());
    if (v.reason != ReplyReason::Accepted)
        return 0;
    return v.carriesValues ? 1 : 2;
}

// The same for a frame made here, whose reply length is taken to be the one handed over: what
// is left to check is the content.
int CheckContent(const std::string &reply, int64_t length, SendFrame frame, bool forwarded = false)
{
    frame.replyLength = int32_t(length);
    return Check(reply, length, frame, forwarded);
}

// The frame the real builders make for a table job; the table's request is checked against it.
::testing::AssertionResult BuiltFrame(const reply_cases::ReplyCase &c, SendFrame *frame)
{
    Requests requests;
    QVector<SendFrame> &frames = requests.frames;
    int built = 0;
    if (c.forwarded)
        built = c.job.direction == 1 ? BuildForwardWrite(c.job, requests, AsciiFraming())
                                     : BuildForwardRead(c.job, requests, AsciiFraming());
    else
        built = c.job.direction == 1 ? BuildWriteRequest(c.job, requests, AsciiFraming())
                                     : BuildReadRequest(c.job, requests, AsciiFraming());
    if (built != 1 || frames.size() != 1)
        return ::testing::AssertionFailure() << "built " << built << " frames";
    *frame = frames.first();
    if (c.request && frame->request != QByteArray(c.request) + "\r\n")
        return ::testing::AssertionFailure() << "request " << frame->request.toStdString();
    return ::testing::AssertionSuccess();
}

class ReplyTable : public ::testing::TestWithParam<reply_cases::ReplyCase> {};

TEST_P(ReplyTable, CheckOfTheBuiltFrame)
{
    const reply_cases::ReplyCase &c = GetParam();
    SendFrame frame;
    ASSERT_TRUE(BuiltFrame(c, &frame));
    const int good = c.job.direction == 0 ? 1 : 2;
    const int expected = c.outcome == reply_cases::Outcome::Good ? good : 0;
    // The loop compares the length first; the check holds the frame to its length on its own.
    const bool lengthRight = int64_t(c.reply.size()) == frame.replyLength;
    EXPECT_EQ(lengthRight, c.outcome != reply_cases::Outcome::WrongLength);
    EXPECT_EQ(Check(c.reply, int64_t(c.reply.size()), frame, c.forwarded), expected);
}

INSTANTIATE_TEST_SUITE_P(Literal, ReplyTable, ::testing::ValuesIn(reply_cases::kReplyCases),
                         [](const ::testing::TestParamInfo<reply_cases::ReplyCase> &info) {
                             return reply_cases::TestName(info.index, info.param);
                         });

// Frames no builder makes, which the check must still refuse or take by the same rules.
TEST(CheckReply, FramesNoBuilderMakes)
{
    struct Case {
        const char *name;
        const char *reply;
        SendFrame frame;
        bool forwarded;
        int expected;
    };
    const Case cases[] = {
        {"station compared in its low 8 bits", ":0302017E7C\r\n", Frame(AreaX, 0x103, 0, 1), false,
         1},
        {"read of an unknown area", ":0303020001F7\r\n", Frame(12, 3, 0, 1), false, 0},
        {"write answer with no request to compare", ":0106186E6FC53F\r\n", Frame(AreaD, 1, 1),
         false, 0},
        {"write job whose request is a read", ":010310000001EB\r\n",
         Frame(AreaD, 1, 1, 1, ":010310000001EB\r\n"), false, 0},
        {"write job whose request is no frame", ":0106186E6FC53F\r\n",
         Frame(AreaD, 1, 1, 1, "#0106186E6FC53F\r\n"), false, 0},
        {"forwarded write to no area", ":0106186E6FC53F\r\n", Frame(12, 1, 1), true, 0},
        {"read of count -1", ":010300FC\r\n", Frame(AreaD, 1, 0, -1), false, 0},
        {"read of a huge count", ":010300FC\r\n", Frame(AreaCDword, 1, 0, INT_MAX), false, 0},
        {"read of count 0 with byte count 0", ":010300FC\r\n", Frame(AreaD, 1, 0, 0), false, 1},
    };
    for (const Case &c : cases) {
        const std::string reply(c.reply);
        EXPECT_EQ(CheckContent(reply, int64_t(reply.size()), c.frame, c.forwarded), c.expected)
            << c.name;
    }
}

// Every single character between ':' and CR LF of a good reply changed to another hexadecimal
// digit, or to a character that is none: each is refused.
TEST(CheckReply, AnySingleCharacterChangeIsRejected)
{
    const std::string digits = "0123456789ABCDEF";
    static const char kOthers[] = "\0 /:;<=>?@GZgz\r\n\xFF";
    const std::string others(kOthers, sizeof kOthers - 1);
    for (const reply_cases::ReplyCase &c : reply_cases::kReplyCases) {
        if (c.outcome != reply_cases::Outcome::Good)
            continue;
        SendFrame frame;
        ASSERT_TRUE(BuiltFrame(c, &frame)) << c.name;
        const std::string &reply = c.reply;
        ASSERT_NE(Check(reply, int64_t(reply.size()), frame, c.forwarded), 0) << c.name;
        for (size_t pos = 0; pos < reply.size(); ++pos) {
            const size_t d = digits.find(char(toupper(reply[pos])));
            for (int step = 1; d != std::string::npos && step < 16; step += 7) {
                std::string bad = reply;
                bad[pos] = digits[(d + size_t(step)) % 16];
                EXPECT_EQ(Check(bad, int64_t(bad.size()), frame, c.forwarded), 0)
                    << c.name << ": " << bad << " at " << pos;
            }
            for (char o : others) {
                if (o == reply[pos])
                    continue;
                std::string bad = reply;
                bad[pos] = o;
                EXPECT_EQ(Check(bad, int64_t(bad.size()), frame, c.forwarded), 0)
                    << c.name << ": character " << int(uint8_t(o)) << " at " << pos;
            }
        }
    }
}

// Reported lengths that do not fit the buffer; the buffer is exactly the reply, so ASan sees any
// read beyond it.
TEST(CheckReply, ReportedLengthNeverReadsOutsideTheBuffer)
{
    const SendFrame frame = Frame(AreaX, 3, 0, 1);
    const std::string full = ":0302017E7C\r\n";
    const std::string noCrLf = ":0302017E7C";
    struct LengthCase {
        const std::string *reply;
        int64_t length;
        int expected;
    };
    const LengthCase cases[] = {
        {&full, int64_t(full.size()), 1},
        {&noCrLf, int64_t(noCrLf.size()) + 2, 0},  // CR LF not handed over: the frame has no end
        {&noCrLf, int64_t(noCrLf.size()) + 3, 0},  // LRC would lie past the buffer
        {&full, int64_t(full.size()) + 3, 0},
        {&full, int64_t(INT_MAX), 0},
        {&full, int64_t(INT_MIN), 0},
        {&full, -1, 0},
        {&full, 0, 0},
        {&full, 1, 0},
        {&full, 2, 0},
        {&full, 3, 0},
        {&full, 4, 0},
        {&full, 5, 0},
        {&full, 8, 0},
        {&full, 12, 0},
    };
    for (const LengthCase &c : cases)
        EXPECT_EQ(CheckContent(*c.reply, c.length, frame), c.expected) << "length " << c.length;

    for (int64_t length : {int64_t(-5), int64_t(0), int64_t(3), int64_t(9), int64_t(INT_MAX)})
        EXPECT_EQ(CheckContent("", length, Frame(AreaD, 1, 0)), 0) << length;
}

TEST(CheckReply, ShortBuffersOfAnyContent)
{
    // Buffers of 0 to 12 bytes of every reported length near them: never a read past the end.
    const SendFrame frame = Frame(AreaD, 1, 0);
    const std::string source = ":0183027A\r\n::";
    for (size_t n = 0; n <= source.size(); ++n) {
        const std::string reply = source.substr(0, n);
        for (int64_t length = -2; length <= int64_t(n) + 4; ++length)
            EXPECT_EQ(CheckContent(reply, length, frame), 0) << n << " " << length;
    }
}

// A refusal is told as such whatever length the reply to the frame has (here a one-register
// read's, longer than any refusal), and only when it is one well-formed exception reply from the
// frame's station.
TEST(CheckReply, RecognisesARefusalFromTheStation)
{
    struct Case {
        const char *reply;
        int64_t lengthDelta;
        int32_t station;
        bool expected;
    };
    // The first two are python3-pymodbus ASCII framer output (../shared/vectors).
    const Case cases[] = {
        {":0183027A\r\n", 0, 1, true},
        {":0190036C\r\n", 0, 1, true},
        {":0183027A\r\n", 0, 2, false},  // another station's
        {":0183027B\r\n", 0, 1, false},  // LRC wrong
        {":0183027a\r\n", 0, 1, false},  // LRC in lower case
        {":0103027A\r\n", 0, 1, false},  // high bit not set (and LRC wrong)
        {":010302FA\r\n", 0, 1, false},  // a normal function with a good LRC
        {"#0183027A\r\n", 0, 1, false},  // no ':'
        {":0183027A\r\r", 0, 1, false},  // no CR LF
        {":0183027A", 2, 1, false},      // CR LF never came
        {":0183027A\r\n", -1, 1, false},
        {":0183027A\r\n", 1, 1, false},
        {":0103020001F9\r\n", 0, 1, false},  // a read reply
        {"", 0, 1, false},
        {"", 11, 1, false},
    };
    for (const Case &c : cases) {
        ExactBuffer buffer(c.reply);
        SendFrame frame = Frame(AreaD, c.station, 0, 1);
        frame.replyLength = 15;
        const ReplyVerdict v = CheckReply(buffer.bytes(), int32_t(buffer.length() + c.lengthDelta),
                                          frame, RequestOf(frame), false, AsciiFraming());
        EXPECT_EQ(v.reason == ReplyReason::Exception, c.expected)
            << c.reply << " station " << c.station;
    }
    ExactBuffer huge(":0183027A\r\n");
    SendFrame frame = Frame(AreaD, 1, 0, 1);
    frame.replyLength = 15;
    EXPECT_EQ(int(CheckReply(huge.bytes(), INT_MAX, frame, RequestOf(frame), false, AsciiFraming())
                      .reason),
              int(ReplyReason::WrongLength));
}

}  // namespace

namespace {

// A write is confirmed against the message kept beside its frame, not against the wire bytes
// read back: spoiled wire bytes change nothing, another message refuses the same answer.
TEST(CheckReply, WriteEchoComesFromTheMessageBesideTheFrame)
{
    const PlcVar job =
        support::WithDirection(support::WriteVar(AreaD, 100, 1, QByteArray("\xD2\x04", 2), 1), 1);
    for (const Framing *framing : {&AsciiFraming(), &RtuFraming()}) {
        Requests built;
        ASSERT_EQ(BuildWriteRequest(job, built, *framing), 1);
        SendFrame frame = built.frames[0];
        const Message request = built.messages[0];
        ASSERT_EQ(request.toHex(), QByteArray("0106106404d2"));
        const QByteArray answer = framing->wrap(request);
        frame.request.fill('\0');
        EXPECT_EQ(int(CheckReply(answer, answer.size(), frame, request, false, *framing).reason),
                  int(ReplyReason::Accepted));
        Message other = request;
        other[5] = char(0xD3);
        EXPECT_EQ(int(CheckReply(answer, answer.size(), frame, other, false, *framing).reason),
                  int(ReplyReason::WrongEcho));
        EXPECT_EQ(int(CheckReply(answer, answer.size(), frame, Message(), false, *framing).reason),
                  int(ReplyReason::WrongEcho));
    }
}

}  // namespace

namespace {

// Modbus TCP: a reply is this request's only with its transaction number, protocol id 0, a
// length field that matches and the job's station as unit id; then the checks of every framing.
// The frames are D0-D2 of station 1 (read) and D100=1234 (write), sent as transaction 0x1234.
TEST(CheckReply, ModbusTcpRefusals)
{
    const Framing &tcp = ModbusTcpFraming();
    struct {
        const char *what;
        bool write;
        const char *reply;
        ReplyReason reason;
    } cases[] = {
        {"read answered", false, "12340000000901030612340001FFFF", ReplyReason::Accepted},
        {"write answered", true, "1234000000060106106404D2", ReplyReason::Accepted},
        {"another transaction", false, "12350000000901030612340001FFFF",
         ReplyReason::WrongTransaction},
        {"transaction bytes swapped", false, "34120000000901030612340001FFFF",
         ReplyReason::WrongTransaction},
        {"write echo of another transaction", true, "1233000000060106106404D2",
         ReplyReason::WrongTransaction},
        {"protocol id 1", false, "12340001000901030612340001FFFF", ReplyReason::NotAFrame},
        {"length field says more", false, "12340000000A01030612340001FFFF", ReplyReason::NotAFrame},
        {"length field says less", false, "12340000000801030612340001FFFF", ReplyReason::NotAFrame},
        {"a frame longer than asked for", false, "12340000000A01030712340001FFFF00",
         ReplyReason::WrongLength},
        {"unit id of another station", false, "12340000000902030612340001FFFF",
         ReplyReason::WrongStation},
        {"exception of this transaction", false, "123400000003018302", ReplyReason::Exception},
        {"exception of another transaction", false, "123500000003018302", ReplyReason::WrongLength},
        {"exception with protocol id 1", false, "123400010003018302", ReplyReason::WrongLength},
        {"another function", false, "12340000000901040612340001FFFF", ReplyReason::WrongFunction},
        {"another byte count", false, "12340000000901030412340001FFFF",
         ReplyReason::WrongByteCount},
        {"write echo of another value", true, "1234000000060106106404D3", ReplyReason::WrongEcho},
        {"nothing", false, "", ReplyReason::NoReply},
    };
    for (const auto &c : cases) {
        const PlcVar job = c.write ? support::WithDirection(
                               support::WriteVar(AreaD, 100, 1, support::Bytes({0xD2, 4})), 1)
                                   : support::ReadVar(AreaD, 0, 3);
        Requests built;
        ASSERT_EQ(c.write ? BuildWriteRequest(job, built, tcp) : BuildReadRequest(job, built, tcp),
                  1);
        SendFrame frame = built.frames[0];
        tcp.stampTransaction(frame.request, 0x1234);
        const QByteArray bytes = QByteArray::fromHex(c.reply);
        ExactBuffer buffer(bytes.toStdString());
        const ReplyVerdict v =
            CheckReply(buffer.bytes(), buffer.length(), frame, built.messages[0], false, tcp);
        EXPECT_EQ(int(v.reason), int(c.reason)) << c.what;
        EXPECT_EQ(v.carriesValues, c.reason == ReplyReason::Accepted && !c.write) << c.what;
    }
}

}  // namespace
