#include "protocol/ascii_codec.h"
#include "protocol/frame_codec.h"

#include <gtest/gtest.h>

#include <vector>

using namespace dvp;

namespace {

struct SumCase {
    std::vector<uint8_t> bytes;
    int32_t byteSum;
    int32_t lrc;
};

void PrintTo(const SumCase &c, std::ostream *os)
{
    *os << c.bytes.size() << " bytes, sum " << c.byteSum;
}

class ChecksumTest : public ::testing::TestWithParam<SumCase> {};

TEST_P(ChecksumTest, ByteSumAndLrc)
{
    const SumCase &c = GetParam();
    EXPECT_EQ(ByteSum(c.bytes.data(), uint16_t(c.bytes.size())), c.byteSum);
    EXPECT_EQ(Lrc(c.bytes.data(), uint16_t(c.bytes.size())), c.lrc);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ChecksumTest,
    ::testing::Values(SumCase{{}, 0, 256},                  // empty run
                      SumCase{{0x80, 0x80}, 256, 256},      // zero low byte
                      SumCase{{0xFF, 0xFF, 0xFF}, 765, 3},  // no wrap at 8 bits
                      SumCase{{0x01, 0x01, 0x08, 0x00, 0x00, 0x10}, 0x1A, 0xE6},
                      SumCase{{0x01, 0x03, 0x10, 0x00, 0x00, 0x0A}, 0x1E, 0xE2},
                      SumCase{{0xEC, 0x03, 0x10, 0x00, 0x00, 0x01}, 0x100, 256}));

TEST(ChecksumTest, LengthIsTakenModulo65536)
{
    std::vector<uint8_t> bytes(65536 + 3, 1);
    // A caller's 65539 arrives as 3.
    EXPECT_EQ(ByteSum(bytes.data(), uint16_t(bytes.size())), 3);
    EXPECT_EQ(ByteSum(bytes.data(), 0xFFFF), 0xFFFF);
}

TEST(HexTest, DigitsAreUpperCase)
{
    const char digits[] = "0123456789ABCDEF";
    for (int v = 0; v < 16; ++v)
        EXPECT_EQ(HexDigit(v), digits[v]) << v;
}

TEST(HexTest, ValueOfEveryCharacterClass)
{
    struct {
        int32_t character;
        int32_t value;
    } cases[] = {
        {' ', 0},  {'/', 0}, {-1, 0},   {-128, 0}, {'0', 0},  {'9', 9},  {':', 10},
        {'?', 15}, {'@', 0}, {'A', 10}, {'F', 15}, {'G', 16}, {'a', 42}, {'f', 47},
    };
    for (const auto &c : cases)
        EXPECT_EQ(HexValue(c.character), c.value) << c.character;
}

// Frames of a raw message: the LRC of 256 goes out as "00".
TEST(AsciiFrameTest, FramesMessages)
{
    struct {
        std::vector<uint8_t> message;
        const char *frame;
    } cases[] = {
        {{0x01, 0x03, 0x10, 0x00, 0x00, 0x0A}, ":01031000000AE2\r\n"},
        {{0xEC, 0x03, 0x10, 0x00, 0x00, 0x01}, ":EC031000000100\r\n"},
        {{}, ":00\r\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AsciiFrame(c.message.data(), uint16_t(c.message.size())), QByteArray(c.frame));
}

// Unwrapping: the message of the first `length` characters, or nothing. Valid frames from
// python3-pymodbus's ASCII framer (tests/data); the rest are those frames broken one way each.
TEST(AsciiFramingTest, Unwrap)
{
    struct {
        const char *what;
        const char *wire;
        int64_t length;
        const char *message;
    } cases[] = {
        {"read reply", ":0103021234B4\r\n", -1, "0103021234"},
        {"lower-case data digits", ":010302ffffFC\r\n", -1, "010302ffff"},
        {"exception reply", ":0183027A\r\n", -1, "018302"},
        {"empty message", ":00\r\n", -1, ""},
        {"bytes after the frame are not looked at", ":0103021234B4\r\nXYZ", 15, "0103021234"},
        {"lower-case LRC", ":010302ffFFfc\r\n", -1, nullptr},
        {"wrong LRC", ":0103021234B5\r\n", -1, nullptr},
        {"no colon", "?0103021234B4\r\n", -1, nullptr},
        {"no CR LF", ":0103021234B4\n\r", -1, nullptr},
        {"odd number of digits", ":0103021234B\r\n", -1, nullptr},
        {"not a digit", ":01030212G4B4\r\n", -1, nullptr},
        {"length past the buffer", ":0103021234B4\r\n", 16, nullptr},
        {"negative length", ":0103021234B4\r\n", -5, nullptr},
        {"too short", ":\r\n", -1, nullptr},
    };
    for (const auto &c : cases) {
        const QByteArray wire(c.wire);
        const int64_t length = c.length == -1 ? wire.size() : c.length;
        dvp::Message message("untouched");
        const bool ok = dvp::AsciiFraming().unwrap(wire, length, message) == dvp::Unwrapped::Frame;
        EXPECT_EQ(ok, c.message != nullptr) << c.what;
        if (ok && c.message)
            EXPECT_EQ(message.toHex(), QByteArray(c.message).toLower()) << c.what;
        else
            EXPECT_EQ(message, QByteArray("untouched")) << c.what;
    }
}

TEST(AsciiFramingTest, LengthsOnTheWire)
{
    const dvp::Framing &ascii = dvp::AsciiFraming();
    // A read reply of 2 data bytes: ':' + 5 bytes as digits + LRC + CR LF, data from 7.
    EXPECT_EQ(ascii.wireLength(5), 15);
    EXPECT_EQ(ascii.wireOffset(3), 7);
    EXPECT_EQ(ascii.wireSpan(2), 4);
    EXPECT_EQ(ascii.wrap(QByteArray::fromHex("010310000001")), QByteArray(":010310000001EB\r\n"));
}

}  // namespace
