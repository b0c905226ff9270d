#include "protocol/frame_codec.h"

#include <gtest/gtest.h>

#include <vector>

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
    ::testing::Values(SumCase{{}, 0, 256},                               // empty run
                      SumCase{{0x80, 0x80}, 256, 256},                   // zero low byte
                      SumCase{{0xFF, 0xFF, 0xFF}, 765, 3},               // no wrap at 8 bits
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
    struct { int32_t character; int32_t value; } cases[] = {
        {' ', 0}, {'/', 0}, {-1, 0}, {-128, 0}, {'0', 0}, {'9', 9}, {':', 10}, {'?', 15},
        {'@', 0}, {'A', 10}, {'F', 15}, {'G', 16}, {'a', 42}, {'f', 47},
    };
    for (const auto &c : cases)
        EXPECT_EQ(HexValue(c.character), c.value) << c.character;
}

// Frames of a raw message: the LRC of 256 goes out as "00".
TEST(AsciiFrameTest, FramesMessages)
{
    struct { std::vector<uint8_t> message; const char *frame; } cases[] = {
        {{0x01, 0x03, 0x10, 0x00, 0x00, 0x0A}, ":01031000000AE2\r\n"},
        {{0xEC, 0x03, 0x10, 0x00, 0x00, 0x01}, ":EC031000000100\r\n"},
        {{}, ":00\r\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AsciiFrame(c.message.data(), uint16_t(c.message.size())), QByteArray(c.frame));
}

} // namespace
