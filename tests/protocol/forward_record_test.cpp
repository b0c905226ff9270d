#include "protocol/ascii_codec.h"
#include "protocol/forward_record.h"
#include "tests/support/plc_var.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

using namespace dvp;

namespace {

PlcVar Job(int32_t direction, int32_t areaType, int32_t address, int32_t count, int32_t station = 1)
{
    PlcVar job = support::WithDirection(
        support::WithClient(support::ReadVar(areaType, address, count, station), 2, 0), direction);
    job.ownerNode = 1;
    return job;
}

using support::Bytes;

struct ForwardCase {
    const char *name;
    PlcVar job;
    std::vector<uint8_t> record;
    int32_t replyLength;
    int32_t dataStart;
    int32_t dataChars;
};

void PrintTo(const ForwardCase &c, std::ostream *os)
{
    *os << c.name;
}

class ForwardRecordTest : public ::testing::TestWithParam<ForwardCase> {};

TEST_P(ForwardRecordTest, BuildsRecord)
{
    const ForwardCase &c = GetParam();
    Requests requests;
    QVector<SendFrame> &frames = requests.frames;
    const int built = c.job.direction == 1 ? BuildForwardWrite(c.job, requests, AsciiFraming())
                                           : BuildForwardRead(c.job, requests, AsciiFraming());
    ASSERT_EQ(built, 1);
    ASSERT_EQ(frames.size(), 1);
    const SendFrame &f = frames[0];
    EXPECT_EQ(f.request, Bytes(c.record));
    EXPECT_EQ(f.requestLength, int(c.record.size()));
    EXPECT_EQ(f.replyLength, c.replyLength);
    EXPECT_EQ(f.dataStart, c.dataStart);
    EXPECT_EQ(f.dataChars, c.dataChars);
    EXPECT_EQ(f.job.address, c.job.address);
    EXPECT_EQ(f.job.count, c.job.count);
    EXPECT_EQ(f.job.data, c.job.data);
}

PlcVar WithHostValues(PlcVar job)
{
    job.clientKind = 0x1FF;  // low 8 bits only
    job.ownerNode = 0x102;
    job.aux1 = -1;
    job.aux2 = 0x01020304;
    return job;
}

PlcVar WithData(PlcVar job, std::vector<uint8_t> data)
{
    job.clientKind = 7;
    job.data = Bytes(data);
    return job;
}

INSTANTIATE_TEST_SUITE_P(
    Records, ForwardRecordTest,
    ::testing::Values(
        ForwardCase{"ReadD100x10",
                    Job(0, AreaD, 100, 10),
                    {0x16, 0x02, 0x00, 0x01, 0x01, 0x00, 0x06, 0x00, 0x00, 0x00, 0x64,
                     0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x8E},
                    51,
                    7,
                    40},
        // Big-endian fields holding the low bits; a counter reply carries 8 characters each.
        ForwardCase{"ReadC255HostValues",
                    WithHostValues(Job(0, AreaCDword, 55, 1, 255)),
                    {0x16, 0xFF, 0x00, 0x02, 0xFF, 0x00, 0x09, 0x00, 0x00, 0x00, 0x37,
                     0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04, 0x5D},
                    19,
                    7,
                    8},
        // An unaligned bit block across M1536 is one record: the other party reads it whole.
        ForwardCase{"ReadM1532x1",
                    Job(0, AreaM, 1532, 1),
                    {0x16, 0x02, 0x00, 0x01, 0x01, 0x00, 0x02, 0x00, 0x00, 0x05, 0xFC,
                     0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1E},
                    13,
                    7,
                    2},
        ForwardCase{"WriteFourBytes",
                    WithData(Job(1, AreaD, 4094, 2), {1, 0, 2, 0}),
                    {0x1A, 0x07, 0x01, 0x01, 0x01, 0x00, 0x06, 0x00, 0x00, 0x0F, 0xFE, 0x00, 0x02,
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x3C},
                    17,
                    0,
                    0},
        ForwardCase{"WriteEmptyData",
                    Job(1, AreaM, 0, 0),
                    {0x16, 0x02, 0x01, 0x01, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00,
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1D},
                    17,
                    0,
                    0},
        ForwardCase{"WriteBroadcast",
                    Job(1, AreaM, 0, 0, 0),
                    {0x16, 0x02, 0x01, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00,
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1C},
                    0,
                    0,
                    0}),
    [](const ::testing::TestParamInfo<ForwardCase> &info) { return std::string(info.param.name); });

TEST(ForwardRecordTest, ReplyGeometryPerArea)
{
    struct {
        int32_t areaType;
        int32_t count;
        int32_t dataChars;
    } cases[] = {
        {AreaM, 4, 8},      {AreaX, 1, 2},     {AreaD, 0, 0},
        {AreaTWord, 3, 12}, {AreaCWord, 2, 8}, {AreaCDword, 2, 16},
    };
    for (const auto &c : cases) {
        Requests requests;
        QVector<SendFrame> &frames = requests.frames;
        ASSERT_EQ(BuildForwardRead(Job(0, c.areaType, 0, c.count), requests, AsciiFraming()), 1)
            << c.areaType;
        EXPECT_EQ(frames[0].dataChars, c.dataChars) << c.areaType;
        EXPECT_EQ(frames[0].replyLength, 11 + c.dataChars) << c.areaType;
        EXPECT_EQ(frames[0].dataStart, 7) << c.areaType;
    }
}

// 262 bytes: byte 0 holds the length's low 8 bits, and the check byte is summed over it.
TEST(ForwardRecordTest, LongWriteRecordWrapsItsLengthByte)
{
    std::vector<uint8_t> data;
    for (int i = 0; i < 240; ++i)
        data.push_back(uint8_t(i));
    PlcVar job = Job(1, AreaD, 0, 120, 3);
    job.clientKind = 1;
    job.data = Bytes(data);
    Requests requests;
    QVector<SendFrame> &frames = requests.frames;
    ASSERT_EQ(BuildForwardWrite(job, requests, AsciiFraming()), 1);
    const QByteArray &r = frames[0].request;
    ASSERT_EQ(r.size(), 262);
    EXPECT_EQ(frames[0].requestLength, 262);
    EXPECT_EQ(uint8_t(r[0]), 6);
    EXPECT_EQ(r.mid(21, 240), job.data);
    EXPECT_EQ(uint8_t(r[261]), 0x92);
}

TEST(ForwardRecordTest, RefusedJobsBuildNothing)
{
    struct {
        const char *what;
        PlcVar job;
    } cases[] = {
        {"broadcast read", Job(0, AreaD, 100, 10, 0)},
        {"read station 256", Job(0, AreaD, 0, 1, 256)},
        {"write station 256", Job(1, AreaD, 0, 1, 256)},
        {"write station -1", Job(1, AreaD, 0, 1, -1)},
        {"read area 10", Job(0, 10, 0, 1)},
        {"write area -1", Job(1, -1, 0, 1)},
        {"write AreaX", Job(1, AreaX, 0, 1)},
        {"read count -1", Job(0, AreaD, 0, -1)},
        {"write count -1", Job(1, AreaD, 0, -1)},
        {"read address -1", Job(0, AreaD, -1, 1)},
        {"write address -1", Job(1, AreaD, -1, 1)},
        {"read D past the end", Job(0, AreaD, 9995, 10)},
        {"read M past the end", Job(0, AreaM, 4088, 2)},
        {"read counters past C255", Job(0, AreaCDword, 55, 2)},
        {"read C256, no counter", Job(0, AreaCDword, 56, 1)},
        {"read count INT_MAX", Job(0, AreaM, 0, INT_MAX)},
        {"write D past the end", Job(1, AreaD, 9999, 2)},
        {"write bits past the end", Job(1, AreaY, 255, 2)},
        {"write counters past C255", Job(1, AreaCDword, 55, 4)},
        {"write D36864", Job(1, AreaD, 36864, 1)},
        {"write address INT_MAX", Job(1, AreaS, INT_MAX, 1)},
    };
    for (const auto &c : cases) {
        Requests requests;
        QVector<SendFrame> &frames = requests.frames;
        SendFrame earlier;
        earlier.request = "earlier";
        frames.append(earlier);
        const int built = c.job.direction == 1 ? BuildForwardWrite(c.job, requests, AsciiFraming())
                                               : BuildForwardRead(c.job, requests, AsciiFraming());
        EXPECT_EQ(built, 0) << c.what;
        ASSERT_EQ(frames.size(), 1) << c.what;
        EXPECT_EQ(frames[0].request, QByteArray("earlier")) << c.what;
    }
}

}  // namespace
