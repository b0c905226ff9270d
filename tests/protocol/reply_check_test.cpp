#include "protocol/reply_check.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

namespace {

SendFrame Frame(int32_t areaType, int32_t station, int32_t direction, const char *request = "")
{
    SendFrame f;
    f.request = QByteArray(request);
    f.requestLength = f.request.size();
    f.job.areaType = areaType;
    f.job.station = station;
    f.job.direction = direction;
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

int Check(const std::string &reply, int64_t length, const SendFrame &frame, bool forwarded = false)
{
    ExactBuffer buffer(reply);
    return CheckReply(buffer.bytes(), int32_t(length), frame, forwarded);
}

struct CheckCase {
    const char *name;
    const char *reply;
    SendFrame frame;
    bool forwarded;
    int expected;
};

// Read and write replies below are python3-pymodbus ASCII framer output
// (../shared/vectors/modbus_ascii_pymodbus.json); the others are written out by hand.
const CheckCase kCases[] = {
    {"D read, station 247", ":F7030C8D32A0B1C7D0C13E9A24061E72\r\n", Frame(AreaD, 247, 0), false, 1},
    {"X read answers with function 02", ":0302017E7C\r\n", Frame(AreaX, 3, 0), false, 1},
    {"M read answers with function 01", ":0101010EEF\r\n", Frame(AreaM, 1, 0), false, 1},
    {"timer values with function 03", ":640306C0A937880F6FED\r\n", Frame(AreaTWord, 100, 0), false, 1},
    {"lower-case data digits", ":0302017e7C\r\n", Frame(AreaX, 3, 0), false, 1},
    {"lower-case station digits", ":f7030C8D32A0B1C7D0C13E9A24061E72\r\n", Frame(AreaD, 247, 0), false, 1},
    {"forwarded read", ":0302017E7C\r\n", Frame(AreaX, 3, 0), true, 1},
    {"single register write echo", ":0106186E6FC53F\r\n",
     Frame(AreaD, 1, 1, ":0106186E6FC53F\r\n"), false, 2},
    {"single coil write echo", ":0105024B0000AD\r\n", Frame(AreaS, 1, 1, ":0105024B0000AD\r\n"), false, 2},
    {"multiple register write answer", ":011010000002DD\r\n",
     Frame(AreaD, 1, 1, ":0110100000020400010002D6\r\n"), false, 2},
    {"forwarded bit write, function 05", ":0105024B0000AD\r\n", Frame(AreaS, 1, 1), true, 2},
    {"forwarded bit write, function 15", ":010F08000010D8\r\n", Frame(AreaM, 1, 1), true, 2},
    {"forwarded word write, function 06", ":0106186E6FC53F\r\n", Frame(AreaD, 1, 1), true, 2},
    {"forwarded word write, function 16", ":011010000002DD\r\n", Frame(AreaD, 1, 1), true, 2},
    {"station 0, nothing came", "", Frame(AreaD, 0, 1), false, 2},

    {"lower-case LRC digits", ":0302017E7c\r\n", Frame(AreaX, 3, 0), false, 0},
    {"another station's reply", ":0302017E7C\r\n", Frame(AreaX, 1, 0), false, 0},
    {"station compared in its low 8 bits", ":0302017E7C\r\n", Frame(AreaX, 0x103, 0), false, 1},
    {"coil function for an input read", ":0301017E7D\r\n", Frame(AreaX, 3, 0), false, 0},
    {"coil function for a register read", ":0101010EEF\r\n", Frame(AreaD, 1, 0), false, 0},
    {"register function for a coil read", ":0303020001F7\r\n", Frame(AreaY, 3, 0), false, 0},
    {"read reply to a write", ":0303020001F7\r\n", Frame(AreaD, 3, 1, ":03060000000AED\r\n"), false, 0},
    {"function 16 answer to a function 06 request", ":011010000002DD\r\n",
     Frame(AreaD, 1, 1, ":0106106404D2AF\r\n"), false, 0},
    {"write answer with no request to compare", ":0106186E6FC53F\r\n", Frame(AreaD, 1, 1), false, 0},
    {"forwarded word write answered as a coil", ":0105024B0000AD\r\n", Frame(AreaD, 1, 1), true, 0},
    {"forwarded bit write answered as a register", ":0106186E6FC53F\r\n", Frame(AreaY, 1, 1), true, 0},
    {"read of an unknown area", ":0303020001F7\r\n", Frame(12, 3, 0), false, 0},
    {"exception reply to a read", ":0183027A\r\n", Frame(AreaD, 1, 0), false, 0},
    {"exception reply to a write", ":01860277\r\n", Frame(AreaD, 1, 1, ":0106106404D2AF\r\n"), false, 0},
    {"exception reply to a forwarded write", ":0190036C\r\n", Frame(AreaD, 1, 1), true, 0},
    {"direction 2 with a good LRC", ":0302017E7C\r\n", Frame(AreaX, 3, 2), false, 0},
    {"direction -1 with a good LRC", ":0302017E7C\r\n", Frame(AreaX, 3, -1), false, 0},
};

// Cases print by name.
void PrintTo(const CheckCase &c, std::ostream *os) { *os << c.name; }

class CheckTable : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckTable, Result)
{
    const CheckCase &c = GetParam();
    const std::string reply(c.reply);
    EXPECT_EQ(Check(reply, int64_t(reply.size()), c.frame, c.forwarded), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Replies, CheckTable, ::testing::ValuesIn(kCases));

// Every single character between ':' and CR LF changed to another hexadecimal digit.
TEST(CheckReply, AnySingleDigitChangeIsRejected)
{
    struct Good {
        const char *reply;
        SendFrame frame;
    };
    const Good goods[] = {
        {":F7030C8D32A0B1C7D0C13E9A24061E72\r\n", Frame(AreaD, 247, 0)},
        {":0106186E6FC53F\r\n", Frame(AreaD, 1, 1, ":0106186E6FC53F\r\n")},
        {":EC031000000100\r\n", Frame(AreaD, 236, 0)},
    };
    const std::string digits = "0123456789ABCDEF";
    for (const Good &g : goods) {
        const std::string reply(g.reply);
        ASSERT_NE(Check(reply, int64_t(reply.size()), g.frame), 0) << reply;
        for (size_t pos = 1; pos + 2 < reply.size(); ++pos) {
            for (int step = 1; step < 16; step += 7) {
                std::string bad = reply;
                const size_t d = digits.find(char(toupper(bad[pos])));
                bad[pos] = digits[(d + size_t(step)) % 16];
                EXPECT_EQ(Check(bad, int64_t(bad.size()), g.frame), 0) << bad << " at " << pos;
            }
        }
    }
}

// Reported lengths that do not fit the buffer; the buffer is exactly the reply, so ASan sees any
// read beyond it.
TEST(CheckReply, ReportedLengthNeverReadsOutsideTheBuffer)
{
    const SendFrame frame = Frame(AreaX, 3, 0);
    const std::string full = ":0302017E7C\r\n";
    const std::string noCrLf = ":0302017E7C";
    struct LengthCase {
        const std::string *reply;
        int64_t length;
        int expected;
    };
    const LengthCase cases[] = {
        {&noCrLf, int64_t(noCrLf.size()) + 2, 1},  // CR LF not handed over: still tested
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
        EXPECT_EQ(Check(*c.reply, c.length, frame), c.expected) << "length " << c.length;

    for (int64_t length : {int64_t(-5), int64_t(0), int64_t(3), int64_t(9), int64_t(INT_MAX)})
        EXPECT_EQ(Check("", length, Frame(AreaD, 1, 0)), 0) << length;
}

TEST(CheckReply, ShortBuffersOfAnyContent)
{
    // Buffers of 0 to 12 bytes of every reported length near them: never a read past the end.
    const SendFrame frame = Frame(AreaD, 1, 0);
    const std::string source = ":0183027A\r\n::";
    for (size_t n = 0; n <= source.size(); ++n) {
        const std::string reply = source.substr(0, n);
        for (int64_t length = -2; length <= int64_t(n) + 4; ++length)
            EXPECT_EQ(Check(reply, length, frame), 0) << n << " " << length;
    }
}

TEST(IsExceptionReply, RecognisesARefusalFromTheStation)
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
        {":0183027A\r\n", 0, 2, false},     // another station's
        {":0183027B\r\n", 0, 1, false},     // LRC wrong
        {":0183027a\r\n", 0, 1, false},     // LRC in lower case
        {":0103027A\r\n", 0, 1, false},     // high bit not set (and LRC wrong)
        {":010302FA\r\n", 0, 1, false},     // a normal function with a good LRC
        {"#0183027A\r\n", 0, 1, false},     // no ':'
        {":0183027A\r\r", 0, 1, false},     // no CR LF
        {":0183027A", 2, 1, false},         // CR LF never came
        {":0183027A\r\n", -1, 1, false},
        {":0183027A\r\n", 1, 1, false},
        {":0103020001F9\r\n", 0, 1, false}, // a read reply
        {"", 0, 1, false},
        {"", 11, 1, false},
    };
    for (const Case &c : cases) {
        ExactBuffer buffer(c.reply);
        const SendFrame frame = Frame(AreaD, c.station, 0);
        EXPECT_EQ(IsExceptionReply(buffer.bytes(), int32_t(buffer.length() + c.lengthDelta), frame),
                  c.expected)
            << c.reply << " station " << c.station;
    }
    ExactBuffer huge(":0183027A\r\n");
    EXPECT_FALSE(IsExceptionReply(huge.bytes(), INT_MAX, Frame(AreaD, 1, 0)));
}

} // namespace
