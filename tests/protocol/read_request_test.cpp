/*
 * Checks how a read job is turned into Modbus ASCII requests: the exact bytes sent, the expected
 * reply geometry and the share of the job each frame carries. Jobs go through BuildReadRequest or
 * one of the single builders, which return the number of frames added and append them to a
 * Requests list that may already hold others. A job crossing D4096 or M1536 becomes two frames,
 * because the wire addresses jump there. The rest covers refused jobs, the independence of the two
 * halves of a split, and a comparison with frames from another Modbus implementation.
 */
#include "protocol/ascii_codec.h"
#include "protocol/read_request.h"
#include "tests/support/plc_var.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <climits>
#include <vector>

using namespace dvp;

namespace {

// The count is in registers for D, TWord and CWord, in 32-bit counters for CDword, and in groups
// of eight bits for the bit areas. So ReadJob(AreaY, 0, 2) asks for 16 bits, seen as quantity
// 0x0010 in its frame.
PlcVar ReadJob(int32_t areaType, int32_t address, int32_t count, int32_t station = 1)
{
    return support::ReadVar(areaType, address, count, station);
}

// One frame a job should produce. The reply length counts the whole ASCII reply, from ':' to CR
// LF.
struct ExpectedFrame {
    const char *request;
    int32_t replyLength;
    int32_t address;  // job share of this frame
    int32_t count;
};

// One table row; the order of its frames matters, since the test compares them by index with the
// built list.
struct ReadCase {
    const char *name;
    PlcVar job;
    std::vector<ExpectedFrame> frames;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReadCase. Without it a failing row is printed as raw bytes instead of its name.
void PrintTo(const ReadCase &c, std::ostream *os)
{
    *os << c.name;
}

class ReadRequestTest : public ::testing::TestWithParam<ReadCase> {};

// Runs once per table row. The returned count and the list size are both asserted before the loop,
// which indexes the expected frames by the built list's size.
TEST_P(ReadRequestTest, BuildsFramesAndReplyGeometry)
{
    const ReadCase &c = GetParam();
    Requests requests;
    // An alias into requests, so it shows whatever the builder appends.
    QVector<SendFrame> &frames = requests.frames;
    ASSERT_EQ(BuildReadRequest(c.job, requests, AsciiFraming()), int(c.frames.size()));
    ASSERT_EQ(frames.size(), int(c.frames.size()));
    for (int i = 0; i < frames.size(); ++i) {
        const SendFrame &f = frames[i];
        const ExpectedFrame &e = c.frames[size_t(i)];
        SCOPED_TRACE(i);
        EXPECT_EQ(f.request, QByteArray(e.request));
        // A read request has a fixed size: ':' + 12 digits for six message bytes + 2 LRC digits +
        // CR LF = 17.
        EXPECT_EQ(f.requestLength, 17);
        EXPECT_EQ(f.replyLength, e.replyLength);
        // The data follows ':' and the six digits of station, function and byte count, so it
        // starts at index 7.
        EXPECT_EQ(f.dataStart, 7);
        // The 11 characters around the data are ':', six header digits, two LRC digits and CR LF.
        // For D0x10 that leaves 51 - 11 = 40, four digits for each of ten registers; for count 0
        // it leaves none.
        EXPECT_EQ(f.dataChars, e.replyLength - 11);
        EXPECT_EQ(f.job.address, e.address);
        EXPECT_EQ(f.job.count, e.count);
        EXPECT_EQ(f.job.areaType, c.job.areaType);
        EXPECT_EQ(f.job.station, c.job.station);
    }
}

// Reply lengths are 11 plus 4 characters per register, 8 per 32-bit counter or 2 per group of
// eight bits. D4090x10 shows a split: six registers from 0x1000 + 4090 = 0x1FFA (11 + 24 = 35),
// then four from 0x9000 (11 + 16 = 27). A block that ends exactly on the seam stays one frame. In
// Station236LrcZero the message bytes add up to 0x100, so the LRC is 00. The row names become test
// names and must be unique, with letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadRequestTest,
    ::testing::Values(
        ReadCase{"D0x10", ReadJob(AreaD, 0, 10), {{":01031000000AE2\r\n", 51, 0, 10}}},
        ReadCase{"Y0x2", ReadJob(AreaY, 0, 2), {{":010105000010E9\r\n", 15, 0, 2}}},
        ReadCase{"X0x1", ReadJob(AreaX, 0, 1), {{":010204000008F1\r\n", 13, 0, 1}}},
        ReadCase{"S0x1", ReadJob(AreaS, 0, 1), {{":010100000008F6\r\n", 13, 0, 1}}},
        ReadCase{"TBit5x1", ReadJob(AreaTBit, 5, 1), {{":010106050008EB\r\n", 13, 5, 1}}},
        ReadCase{"TWord5x1", ReadJob(AreaTWord, 5, 1), {{":010306050001F0\r\n", 15, 5, 1}}},
        ReadCase{"C200x2", ReadJob(AreaCDword, 0, 2), {{":01030EC8000224\r\n", 27, 0, 2}}},
        ReadCase{"D4090x10",
                 ReadJob(AreaD, 4090, 10),
                 {{":01031FFA0006DD\r\n", 35, 4090, 6}, {":01039000000468\r\n", 27, 4096, 4}}},
        ReadCase{"D4086x10EndsOnSeam",
                 ReadJob(AreaD, 4086, 10),
                 {{":01031FF6000ADD\r\n", 51, 4086, 10}}},
        ReadCase{"D4096x5", ReadJob(AreaD, 4096, 5), {{":01039000000567\r\n", 31, 4096, 5}}},
        ReadCase{"M1528x2",
                 ReadJob(AreaM, 1528, 2),
                 {{":01010DF80008F1\r\n", 13, 1528, 1}, {":0101B000000846\r\n", 13, 1536, 1}}},
        ReadCase{
            "M1520x2EndsOnSeam", ReadJob(AreaM, 1520, 2), {{":01010DF00010F1\r\n", 15, 1520, 2}}},
        ReadCase{"M1600x1", ReadJob(AreaM, 1600, 1), {{":0101B040000806\r\n", 13, 1600, 1}}},
        ReadCase{
            "Station236LrcZero", ReadJob(AreaD, 0, 1, 236), {{":EC031000000100\r\n", 15, 0, 1}}},
        // Beyond the table: count 0, the last element of each range, both seams with large
        // blocks, an unaligned block that stays below the seam, the highest station.
        ReadCase{"D0x0", ReadJob(AreaD, 0, 0), {{":010310000000EC\r\n", 11, 0, 0}}},
        ReadCase{"D4095x1", ReadJob(AreaD, 4095, 1), {{":01031FFF0001DD\r\n", 15, 4095, 1}}},
        ReadCase{"D9999x1", ReadJob(AreaD, 9999, 1), {{":0103A70F000145\r\n", 15, 9999, 1}}},
        ReadCase{"D0x10000",
                 ReadJob(AreaD, 0, 10000),
                 {{":010310001000DC\r\n", 11 + 4 * 4096, 0, 4096},
                  {":01039000171045\r\n", 11 + 4 * 5904, 4096, 5904}}},
        ReadCase{"M4088x1", ReadJob(AreaM, 4088, 1), {{":0101B9F8000845\r\n", 13, 4088, 1}}},
        ReadCase{"M0x192EndsOnSeam",
                 ReadJob(AreaM, 0, 192),
                 {{":010108000600F0\r\n", 11 + 2 * 192, 0, 192}}},
        ReadCase{"M1280x64",
                 ReadJob(AreaM, 1280, 64),
                 {{":01010D000100F0\r\n", 75, 1280, 32}, {":0101B00001004D\r\n", 75, 1536, 32}}},
        ReadCase{"S1016x1", ReadJob(AreaS, 1016, 1), {{":010103F80008FB\r\n", 13, 1016, 1}}},
        ReadCase{"Y3x1Unaligned", ReadJob(AreaY, 3, 1), {{":010105030008EE\r\n", 13, 3, 1}}},
        ReadCase{"C255x1", ReadJob(AreaCDword, 55, 1), {{":01030EFF0001EE\r\n", 19, 55, 1}}},
        ReadCase{
            "Station255", ReadJob(AreaCWord, 199, 1, 255), {{":FF030EC7000128\r\n", 15, 199, 1}}}),
    [](const ::testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.name); });

// Jobs that would reach another device, ask nobody, or decode at the wrong elements.
TEST(ReadRequestRefusedTest, BuildsNothingAndLeavesTheListAlone)
{
    // A range is judged by its end as well as its start: M4088 with two groups would reach 4104,
    // past 4096. Count 0 does not excuse a bad start, so D10000 is refused although D0 with count
    // 0 is built. The part of an M block below M1536 must be whole groups of eight: M1532 leaves 4
    // bits there and M1001 leaves 535, so neither can be split.
    struct {
        const char *what;
        PlcVar job;
    } cases[] = {
        {"broadcast read", ReadJob(AreaD, 0, 10, 0)},
        {"station 256", ReadJob(AreaD, 0, 1, 256)},
        {"station -1", ReadJob(AreaD, 0, 1, -1)},
        {"area 10", ReadJob(10, 0, 1)},
        {"area -1", ReadJob(-1, 0, 1)},
        {"count -1", ReadJob(AreaD, 0, -1)},
        {"count INT_MAX", ReadJob(AreaD, 0, INT_MAX)},
        {"bit count INT_MAX", ReadJob(AreaM, 0, INT_MAX)},
        {"bit count INT_MIN", ReadJob(AreaM, 8, INT_MIN)},
        {"D past the end", ReadJob(AreaD, 9995, 10)},
        {"D36864 (would be S0)", ReadJob(AreaD, 36864, 1)},
        {"D -1", ReadJob(AreaD, -1, 1)},
        {"D INT_MAX", ReadJob(AreaD, INT_MAX, 1)},
        {"D INT_MIN", ReadJob(AreaD, INT_MIN, 2)},
        {"D10000 count 0", ReadJob(AreaD, 10000, 0)},
        {"M past the end", ReadJob(AreaM, 4088, 2)},
        {"Y past the end", ReadJob(AreaY, 248, 2)},
        {"X256 count 0", ReadJob(AreaX, 256, 0)},
        {"counter block past C255", ReadJob(AreaCDword, 55, 2)},
        {"C256 is no counter", ReadJob(AreaCDword, 56, 1)},
        {"CWord past the end", ReadJob(AreaCWord, 199, 2)},
        {"M straddle not on a group", ReadJob(AreaM, 1532, 1)},
        {"M straddle not on a group, long", ReadJob(AreaM, 1001, 100)},
    };
    for (const auto &c : cases) {
        Requests requests;
        QVector<SendFrame> &frames = requests.frames;
        // A frame already in the list proves that a refusal neither clears the list nor appends
        // half of a split.
        SendFrame earlier;
        earlier.request = "earlier";
        frames.append(earlier);
        EXPECT_EQ(BuildReadRequest(c.job, requests, AsciiFraming()), 0) << c.what;
        // Has to stop the test on failure, as the next line reads element 0.
        ASSERT_EQ(frames.size(), 1) << c.what;
        EXPECT_EQ(frames[0].request, QByteArray("earlier")) << c.what;
    }
}

// The single builders refuse jobs that are not theirs rather than send a wrong frame.
TEST(ReadRequestRefusedTest, BuildersRefuseJobsOfTheOtherShape)
{
    struct {
        const char *what;
        // The single builders share this signature, so each row can name the one it calls.
        int (*build)(const PlcVar &, Requests &, const dvp::Framing &);
        PlcVar job;
    } cases[] = {
        {"bit read of D", BuildBitRead, ReadJob(AreaD, 0, 1)},
        {"bit read across M1536", BuildBitRead, ReadJob(AreaM, 1528, 2)},
        {"word read of M", BuildWordRead, ReadJob(AreaM, 0, 1)},
        {"word read across D4096", BuildWordRead, ReadJob(AreaD, 4090, 10)},
        {"M split below the seam", BuildSplitBitRead, ReadJob(AreaM, 1520, 2)},
        {"M split of D", BuildSplitBitRead, ReadJob(AreaD, 4090, 10)},
        {"D split above the seam", BuildSplitRegisterRead, ReadJob(AreaD, 4096, 5)},
        {"D split of M", BuildSplitRegisterRead, ReadJob(AreaM, 1528, 2)},
    };
    // Every row hands a builder a job that another one handles: a wrong kind of area, a block
    // crossing the seam given to an unsplit builder, or a block on one side of it given to a split
    // builder. M1520 with two groups ends at 1536, so it has nothing to split.
    for (const auto &c : cases) {
        Requests requests;
        QVector<SendFrame> &frames = requests.frames;
        EXPECT_EQ(c.build(c.job, requests, dvp::AsciiFraming()), 0) << c.what;
        EXPECT_TRUE(frames.isEmpty()) << c.what;
    }
}

TEST(ReadRequestSplitTest, FramesAreIndependentCopiesOfTheWholeJob)
{
    // Crosses D4096 after six registers. The fields set below do not appear in the request bytes,
    // but both halves must still carry them.
    PlcVar job = ReadJob(AreaD, 4090, 10, 7);
    job.clientKind = 3;
    job.clientId = 42;
    job.ownerNode = 5;
    job.forwardFlag = 1;
    job.hostText = "tag";
    job.addressText = "4090";
    job.aux1 = -9;
    job.aux2 = 11;
    job.data = QByteArray("\x01\x02", 2);

    Requests requests;

    QVector<SendFrame> &frames = requests.frames;
    SendFrame earlier;
    earlier.request = "earlier";
    frames.append(earlier);
    // The result counts the frames added, 2, while the list grows to 3 with the earlier one.
    ASSERT_EQ(BuildReadRequest(job, requests, AsciiFraming()), 2);
    ASSERT_EQ(frames.size(), 3);
    EXPECT_EQ(frames[0].request, QByteArray("earlier"));
    // Starts at 1 to pass over the earlier frame.
    for (int i = 1; i < 3; ++i) {
        const PlcVar &copy = frames[i].job;
        EXPECT_EQ(copy.clientKind, 3);
        EXPECT_EQ(copy.clientId, 42);
        EXPECT_EQ(copy.ownerNode, 5);
        EXPECT_EQ(copy.forwardFlag, 1);
        EXPECT_EQ(copy.hostText, QString("tag"));
        EXPECT_EQ(copy.addressText, QString("4090"));
        EXPECT_EQ(copy.aux1, -9);
        EXPECT_EQ(copy.aux2, 11);
        EXPECT_EQ(copy.data, job.data);
    }
    // Address and count are the fields that differ from the job: each half holds its own share.
    EXPECT_EQ(frames[1].job.address, 4090);
    EXPECT_EQ(frames[1].job.count, 6);

    // Changing one frame or the job leaves the other frame as built.
    frames[2].request[1] = 'X';
    // Qt strings and byte arrays share their storage until one is written to. These writes must
    // detach the changed copy, leaving frame 1 with its own values.
    frames[2].job.data[0] = 'Z';
    frames[2].job.hostText = "other";
    job.data[1] = 'Q';
    EXPECT_EQ(frames[1].request, QByteArray(":07031FFA0006D7\r\n"));
    // Compared with a literal, since job.data itself has just been changed.
    EXPECT_EQ(frames[1].job.data, QByteArray("\x01\x02", 2));
    EXPECT_EQ(frames[1].job.hostText, QString("tag"));
    EXPECT_EQ(frames[2].job.address, 4096);
}

// Read requests produced by python3-pymodbus 3.0's ASCII framer, copied into
// tests/data/modbus_ascii_requests.json from the team's shared vector file.
TEST(ReadRequestPeerTest, MatchesPymodbusFrames)
{
    QFile file(QStringLiteral(DVP_TEST_DATA_DIR "/modbus_ascii_requests.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonArray vectors =
        QJsonDocument::fromJson(file.readAll()).object()["vectors"].toArray();
    // Maps an area name in the vectors to a job area. The base is the wire address that element 0
    // would have, so subtracting it gives the element number. The upper parts of M and D have
    // their own bases: 0xB000 - 0xAA00 = 1536 and 0x9000 - 0x8000 = 4096.
    struct Area {
        const char *name;
        int32_t areaType;
        int32_t base;
        bool bits;
    };
    const Area areas[] = {
        {"X", AreaX, 0x0400, true},          {"Y", AreaY, 0x0500, true},
        {"M", AreaM, 0x0800, true},          {"Mhi", AreaM, 0xAA00, true},
        {"S", AreaS, 0x0000, true},          {"Tbit", AreaTBit, 0x0600, true},
        {"Cbit", AreaCBit, 0x0E00, true},    {"D", AreaD, 0x1000, false},
        {"Dhi", AreaD, 0x8000, false},       {"Tword", AreaTWord, 0x0600, false},
        {"Cword", AreaCWord, 0x0E00, false},
    };
    // Counts the vectors compared, so that a file that fails to parse or holds no read requests
    // cannot pass with nothing checked.
    int checked = 0;
    for (const QJsonValue &value : vectors) {
        const QJsonObject v = value.toObject();
        if (v["what"].toString() != QLatin1String("read request"))
            continue;
        const Area *area = nullptr;
        for (const Area &a : areas)
            if (v["area"].toString() == QLatin1String(a.name))
                area = &a;
        // An area name missing from the table fails here instead of being skipped.
        ASSERT_NE(area, nullptr) << v["area"].toString().toStdString();
        const int32_t quantity = v["quantity"].toInt();
        // The vectors give bit quantities in bits, while a job counts groups of eight: 16 bits
        // become count 2.
        const PlcVar job = ReadJob(area->areaType, v["address"].toInt() - area->base,
                                   area->bits ? quantity / 8 : quantity, v["station"].toInt());
        Requests requests;
        QVector<SendFrame> &frames = requests.frames;
        // One frame is required, so a vector may not cross a seam.
        ASSERT_EQ(BuildReadRequest(job, requests, AsciiFraming()), 1)
            << v["frame"].toString().toStdString();
        EXPECT_EQ(frames[0].request, v["frame"].toString().toLatin1());
        // Two characters per data byte: 16 bits give 11 + 2 * 2 = 15, and two registers give 11 +
        // 2 * 4 = 19.
        EXPECT_EQ(frames[0].replyLength, 11 + 2 * (area->bits ? quantity / 8 : 2 * quantity));
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

}  // namespace
