/*
 * Checks how a write job becomes Modbus ASCII request frames. Tables of jobs go through
 * BuildWriteRequest, and the text of each resulting frame, its expected reply length and its share
 * of the job are compared with frames written out in full. Refused jobs have to return 0 and leave
 * the frame list as it was, also when the bit, word and split builders are called directly. The
 * remaining tests cover long blocks, the independence of copied frames, the pairing of frames with
 * messages, and agreement with vectors from another Modbus implementation. Each case starts from
 * its own Requests, so no order between tests matters.
 */
#include "protocol/ascii_codec.h"
#include "protocol/write_request.h"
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

// Coils take one data byte each, registers two with the low byte first. For 32-bit counters the
// address counts from C200 while count is in 16-bit halves, so address 10 with count 2 is the
// whole of C210. The data is not matched to count, which lets rows give too little of it. Station
// 0 is a broadcast.
PlcVar WriteJob(int32_t areaType, int32_t address, int32_t count, std::vector<uint8_t> data,
                int32_t station = 1)
{
    return support::WriteVar(areaType, address, count, support::Bytes(data), station);
}

// One frame a job is expected to yield. The address is the element number in the area, not the one
// on the wire: the second half of a split at D4096 has 4096 here and 9000 in its text.
struct ExpectedFrame {
    const char *request;
    int32_t address;  // job share of this frame
    int32_t count;
};

struct WriteCase {
    const char *name;
    PlcVar job;
    // In sending order; a job that crosses from D4095 to D4096 has two entries.
    std::vector<ExpectedFrame> frames;
};

void PrintTo(const WriteCase &c, std::ostream *os)
{
    *os << c.name;
}

class WriteRequestTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteRequestTest, BuildsFrames)
{
    const WriteCase &c = GetParam();
    Requests requests;
    QVector<SendFrame> &frames = requests.frames;
    // The return value is the number of frames built, which equals the list size because the list
    // starts empty.
    ASSERT_EQ(BuildWriteRequest(c.job, requests, AsciiFraming()), int(c.frames.size()));
    ASSERT_EQ(frames.size(), int(c.frames.size()));
    for (int i = 0; i < frames.size(); ++i) {
        const SendFrame &f = frames[i];
        const ExpectedFrame &e = c.frames[size_t(i)];
        // Adds the frame's index to failure messages, which tells the two halves of a split apart.
        SCOPED_TRACE(i);
        EXPECT_EQ(f.request, QByteArray(e.request));
        EXPECT_EQ(f.requestLength, f.request.size());
        // A write is answered with six bytes: station, function, address and a value or quantity.
        // In ASCII that is a colon, 12 digits, 2 checksum digits and CR LF, 1 + 12 + 2 + 2 = 17. A
        // broadcast gets no answer, hence 0.
        EXPECT_EQ(f.replyLength, c.job.station == 0 ? 0 : 17);
        // A write reply brings no values to decode, so both data fields stay 0.
        EXPECT_EQ(f.dataStart, 0);
        EXPECT_EQ(f.dataChars, 0);
        EXPECT_EQ(f.job.address, e.address);
        // The count of the job, not of what goes out: a coil job of 3 keeps 3 although one coil is
        // sent, and three counter halves keep 3 although two are sent.
        EXPECT_EQ(f.job.count, e.count);
        EXPECT_EQ(f.job.direction, 1);
        // Both halves of a split keep the data of the whole job. The second frame for D4094 to
        // D4097 sends the last four bytes but still holds all eight.
        EXPECT_EQ(f.job.data, c.job.data);
    }
}

// On goes out as FF00 and needs a data byte of exactly 1; 2, 255 or a missing byte mean off. M
// sits in two wire ranges: M0 is 0800, while M1536 is AA00 + 600 = B000. The checksum is the
// negated byte sum: for M0 on, 01 + 05 + 08 + 00 + FF + 00 = 10D, and 100 - 0D = F3. Row names
// become test names, so they have to be unique within the suite and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Coils, WriteRequestTest,
    ::testing::Values(
        WriteCase{"M0On", WriteJob(AreaM, 0, 1, {1}), {{":01050800FF00F3\r\n", 0, 1}}},
        WriteCase{"M0Off", WriteJob(AreaM, 0, 1, {0}), {{":010508000000F2\r\n", 0, 1}}},
        WriteCase{"M1536On", WriteJob(AreaM, 1536, 1, {1}), {{":0105B000FF004B\r\n", 1536, 1}}},
        WriteCase{"ValueTwoIsOff", WriteJob(AreaM, 0, 1, {2}), {{":010508000000F2\r\n", 0, 1}}},
        WriteCase{"Value255IsOff", WriteJob(AreaM, 0, 1, {255}), {{":010508000000F2\r\n", 0, 1}}},
        WriteCase{"EmptyDataIsOff", WriteJob(AreaM, 0, 1, {}), {{":010508000000F2\r\n", 0, 1}}},
        // Only the first coil goes, and only it has to lie in the area.
        WriteCase{"CountThreeWritesFirst",
                  WriteJob(AreaM, 0, 3, {0, 1, 1}),
                  {{":010508000000F2\r\n", 0, 3}}},
        WriteCase{"M4095LastCoil",
                  WriteJob(AreaM, 4095, 3, {1, 1, 1}),
                  {{":0105B9FFFF0043\r\n", 4095, 3}}},
        WriteCase{"Y255", WriteJob(AreaY, 255, 1, {1}), {{":010505FFFF00F7\r\n", 255, 1}}},
        WriteCase{"S1023", WriteJob(AreaS, 1023, 1, {1}), {{":010503FFFF00F9\r\n", 1023, 1}}},
        WriteCase{
            "CBit5Broadcast", WriteJob(AreaCBit, 5, 1, {0}, 0), {{":00050E050000E8\r\n", 5, 1}}}),
    [](const ::testing::TestParamInfo<WriteCase> &info) { return std::string(info.param.name); });

// One register goes out with function 06, any other count in one piece with function 10 hex, even
// a count of 0. D100 = 1234 is stored as D2 04 and sent as 04D2 to 1000 + 64 = 1064. D4095 is at
// 1FFF but D4096 at 9000, so a block across that seam cannot be one frame and is split there.
INSTANTIATE_TEST_SUITE_P(
    Registers, WriteRequestTest,
    ::testing::Values(
        WriteCase{
            "D100Is1234", WriteJob(AreaD, 100, 1, {0xD2, 0x04}), {{":0106106404D2AF\r\n", 100, 1}}},
        WriteCase{
            "D0D1", WriteJob(AreaD, 0, 2, {1, 0, 2, 0}), {{":0110100000020400010002D6\r\n", 0, 2}}},
        WriteCase{"D4094To4097Split",
                  WriteJob(AreaD, 4094, 4, {1, 0, 2, 0, 3, 0, 4, 0}),
                  {{":01101FFE00020400010002C9\r\n", 4094, 2},
                   {":011090000002040003000452\r\n", 4096, 2}}},
        WriteCase{"D4094To4097SplitBroadcast",
                  WriteJob(AreaD, 4094, 4, {1, 0, 2, 0, 3, 0, 4, 0}, 0),
                  {{":00101FFE00020400010002CA\r\n", 4094, 2},
                   {":001090000002040003000453\r\n", 4096, 2}}},
        // Both halves use function 16, even for one register each.
        WriteCase{"D4095x2SplitOneEach",
                  WriteJob(AreaD, 4095, 2, {0x11, 0x11, 0x22, 0x22}),
                  {{":01101FFF0001021111AC\r\n", 4095, 1}, {":01109000000102222218\r\n", 4096, 1}}},
        WriteCase{"D4090x6EndsOnSeam",
                  WriteJob(AreaD, 4090, 6, {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0}),
                  {{":01101FFA00060C000100020003000400050006AF\r\n", 4090, 6}}},
        WriteCase{"D4096", WriteJob(AreaD, 4096, 1, {5, 0}), {{":01069000000564\r\n", 4096, 1}}},
        WriteCase{"D9999", WriteJob(AreaD, 9999, 1, {7, 0}), {{":0106A70F00073C\r\n", 9999, 1}}},
        WriteCase{
            "T10", WriteJob(AreaTWord, 10, 1, {0xFE, 0xFF}), {{":0106060AFFFEEC\r\n", 10, 1}}},
        WriteCase{"C199Station9",
                  WriteJob(AreaCWord, 199, 1, {0x00, 0x80}, 9),
                  {{":09060EC780009C\r\n", 199, 1}}},
        WriteCase{"CountZero", WriteJob(AreaD, 0, 0, {}), {{":01101000000000DF\r\n", 0, 0}}},
        // Short data: the missing bytes go out as 0, and the LRC covers what is sent.
        WriteCase{"ShortDataOneRegister",
                  WriteJob(AreaD, 100, 1, {0xD2}),
                  {{":0106106400D2B3\r\n", 100, 1}}},
        WriteCase{
            "EmptyDataOneRegister", WriteJob(AreaD, 100, 1, {}), {{":01061064000085\r\n", 100, 1}}},
        WriteCase{"ShortDataThreeRegisters",
                  WriteJob(AreaD, 0, 3, {1, 0, 2}),
                  {{":01101000000306000100020000D3\r\n", 0, 3}}}),
    [](const ::testing::TestParamInfo<WriteCase> &info) { return std::string(info.param.name); });

// 32-bit counters go where they are read (0x0EC8 on), high word first.
INSTANTIATE_TEST_SUITE_P(
    Counters, WriteRequestTest,
    ::testing::Values(WriteCase{"C200Is123456",
                                WriteJob(AreaCDword, 0, 2, {0x40, 0xE2, 0x01, 0x00}),
                                {{":01100EC80002040001E240F0\r\n", 0, 2}}},
                      WriteCase{"C200AndC201",
                                WriteJob(AreaCDword, 0, 4,
                                         {0x40, 0xE2, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}),
                                {{":01100EC80004080001E240FFFFFFFFEE\r\n", 0, 4}}},
                      // An odd half is not a counter: only the whole one is written.
                      WriteCase{"OddHalves",
                                WriteJob(AreaCDword, 0, 3, {0x40, 0xE2, 0x01, 0x00, 0x77, 0x77}),
                                {{":01100EC80002040001E240F0\r\n", 0, 3}}},
                      WriteCase{"ShortCounterData",
                                WriteJob(AreaCDword, 0, 2, {0x40, 0xE2}),
                                {{":01100EC80002040000E240F1\r\n", 0, 2}}},
                      WriteCase{"C210Broadcast",
                                WriteJob(AreaCDword, 10, 2, {0x78, 0x56, 0x34, 0x12}, 0),
                                {{":00100ED200020412345678F6\r\n", 10, 2}}}),
    [](const ::testing::TestParamInfo<WriteCase> &info) { return std::string(info.param.name); });

// The rows sit on the limits of each area and at the ends of int32_t. Address 1 with count INT_MAX
// has a sum that does not fit in 32 bits, so a plain address + count comparison would not do.
// Counter index 55 with four halves means C255 and C256, and the second does not exist, so the
// whole job is refused.
TEST(WriteRequestRefusedTest, BuildsNothingAndLeavesTheListAlone)
{
    struct {
        const char *what;
        PlcVar job;
    } cases[] = {
        {"AreaX", WriteJob(AreaX, 0, 1, {1})},
        {"area 10", WriteJob(10, 0, 1, {1, 0})},
        {"area -1", WriteJob(-1, 0, 1, {1, 0})},
        {"station 256 (would be a broadcast)", WriteJob(AreaD, 0, 1, {1, 0}, 256)},
        {"station -1", WriteJob(AreaM, 0, 1, {1}, -1)},
        {"count -1", WriteJob(AreaD, 0, -1, {})},
        {"bit count -1", WriteJob(AreaM, 0, -1, {1})},
        {"coil -1", WriteJob(AreaM, -1, 1, {1})},
        {"coil past M", WriteJob(AreaM, 4096, 1, {1})},
        {"coil past Y", WriteJob(AreaY, 256, 1, {1})},
        {"coil INT_MIN", WriteJob(AreaS, INT_MIN, 1, {1})},
        {"D36864 (would be S0)", WriteJob(AreaD, 36864, 1, {1, 0})},
        {"D past the end", WriteJob(AreaD, 9999, 2, {1, 0, 2, 0})},
        {"D count INT_MAX", WriteJob(AreaD, 1, INT_MAX, {1, 0})},
        {"D INT_MAX", WriteJob(AreaD, INT_MAX, 1, {1, 0})},
        {"D -1", WriteJob(AreaD, -1, 2, {1, 0, 2, 0})},
        {"CWord past the end", WriteJob(AreaCWord, 199, 2, {1, 0, 2, 0})},
        {"TWord 256", WriteJob(AreaTWord, 256, 1, {1, 0})},
        {"counters past C255", WriteJob(AreaCDword, 55, 4, std::vector<uint8_t>(8, 1))},
        {"C256 is no counter", WriteJob(AreaCDword, 56, 2, {1, 2, 3, 4})},
        {"one half only", WriteJob(AreaCDword, 0, 1, {1, 2})},
        {"no halves", WriteJob(AreaCDword, 0, 0, {})},
        {"counter count INT_MAX", WriteJob(AreaCDword, 0, INT_MAX, {1, 2, 3, 4})},
    };
    for (const auto &c : cases) {
        Requests requests;
        QVector<SendFrame> &frames = requests.frames;
        // A frame already in the list shows that a refused job neither appends to it nor clears
        // it.
        SendFrame earlier;
        earlier.request = "earlier";
        frames.append(earlier);
        EXPECT_EQ(BuildWriteRequest(c.job, requests, AsciiFraming()), 0) << c.what;
        ASSERT_EQ(frames.size(), 1) << c.what;
        EXPECT_EQ(frames[0].request, QByteArray("earlier")) << c.what;
    }
}

// The builders have to check the job themselves when called directly. The word builder takes no
// block across D4096, and the split builder takes only D blocks with registers on both sides of
// it: D4090 to D4095 ends just below, and D4096 to D4097 starts just above.
TEST(WriteRequestRefusedTest, BuildersRefuseJobsOfTheOtherShape)
{
    struct {
        const char *what;
        // The three builders share this signature, so one loop can run them all.
        int (*build)(const PlcVar &, Requests &, const dvp::Framing &);
        PlcVar job;
    } cases[] = {
        {"coil write of D", BuildBitWrite, WriteJob(AreaD, 0, 1, {1, 0})},
        {"coil write of X", BuildBitWrite, WriteJob(AreaX, 0, 1, {1})},
        {"register write of M", BuildWordWrite, WriteJob(AreaM, 0, 1, {1})},
        {"one frame across D4096", BuildWordWrite,
         WriteJob(AreaD, 4094, 4, std::vector<uint8_t>(8, 1))},
        {"split below the seam", BuildSplitWrite,
         WriteJob(AreaD, 4090, 6, std::vector<uint8_t>(12, 1))},
        {"split above the seam", BuildSplitWrite, WriteJob(AreaD, 4096, 2, {1, 0, 2, 0})},
        {"split of T", BuildSplitWrite, WriteJob(AreaTWord, 250, 10, std::vector<uint8_t>(20, 1))},
    };
    for (const auto &c : cases) {
        Requests requests;
        QVector<SendFrame> &frames = requests.frames;
        EXPECT_EQ(c.build(c.job, requests, dvp::AsciiFraming()), 0) << c.what;
        EXPECT_TRUE(frames.isEmpty()) << c.what;
    }
}

// The byte count field holds the low 8 bits of 2q; the frame still carries all q registers.
TEST(WriteRequestTest, LongBlockCarriesEveryRegister)
{
    // Register i holds A000 + i, low byte first in the job, so its place in the frame can be read
    // from its value.
    std::vector<uint8_t> data;
    for (int i = 0; i < 200; ++i) {
        data.push_back(uint8_t(i));
        data.push_back(0xA0);
    }
    Requests requests;
    QVector<SendFrame> &frames = requests.frames;
    ASSERT_EQ(BuildWriteRequest(WriteJob(AreaD, 0, 200, data), requests, AsciiFraming()), 1);
    const QByteArray &r = frames[0].request;
    // Four digits per register plus 19 others: the colon, 14 digits from station to byte count, 2
    // for the checksum and CR LF, 800 + 19 = 819.
    EXPECT_EQ(frames[0].requestLength, 4 * 200 + 19);
    // The quantity 200 is 00C8 in full. The byte count would be 400 = 190 hex, of which 90 fits in
    // the field.
    EXPECT_EQ(r.left(15), QByteArray(":0110100000C890"));
    EXPECT_EQ(r.mid(15, 8), QByteArray("A000A001"));
    // The last register, 199 = C7 hex. It starts after the 15 header characters and 199 groups of
    // four.
    EXPECT_EQ(r.mid(15 + 4 * 199, 4), QByteArray("A0C7"));
    EXPECT_EQ(r.right(2), QByteArray("\r\n"));
}

TEST(WriteRequestTest, SplitHalvesAreIndependentCopies)
{
    PlcVar job = WriteJob(AreaD, 4094, 4, {1, 0, 2, 0, 3, 0, 4, 0});
    // These fields do not appear in the request text, but have to reach the frames along with the
    // job.
    job.clientKind = 13;
    job.clientId = 8;
    job.hostText = "h";
    Requests requests;
    QVector<SendFrame> &frames = requests.frames;
    ASSERT_EQ(BuildSplitWrite(job, requests, AsciiFraming()), 2);
    // Qt containers share their data until one of them is written to. Changing the second half in
    // place must therefore leave the first half and the caller's job as they were.
    frames[1].request[1] = 'X';
    frames[1].job.data[0] = 9;
    frames[1].job.hostText = "changed";
    EXPECT_EQ(frames[0].request, QByteArray(":01101FFE00020400010002C9\r\n"));
    EXPECT_EQ(frames[0].job.data, job.data);
    EXPECT_EQ(frames[0].job.hostText, QString("h"));
    EXPECT_EQ(frames[0].job.clientKind, 13);
    EXPECT_EQ(frames[0].job.clientId, 8);
}

TEST(WriteRequestTest, AppendRequestAddsCopiesAtTheTail)
{
    Requests requests;
    SendFrame first;
    first.request = "first";
    AppendRequest(requests, first, Message("m1"));
    SendFrame second;
    second.request = "second";
    second.job.data = "abc";
    Message secondMessage("m2");
    AppendRequest(requests, second, secondMessage);
    // Changes made after the call must not show up in the list, whether in the frame's text, in
    // its job data or in the message.
    second.request[0] = 'S';
    second.job.data[0] = 'A';
    secondMessage[0] = 'X';
    const QVector<SendFrame> &frames = requests.frames;
    ASSERT_EQ(frames.size(), 2);
    ASSERT_EQ(requests.messages.size(), 2);
    EXPECT_EQ(frames[0].request, QByteArray("first"));
    EXPECT_EQ(frames[1].request, QByteArray("second"));
    EXPECT_EQ(frames[1].job.data, QByteArray("abc"));
    EXPECT_EQ(requests.messages[0], Message("m1"));
    EXPECT_EQ(requests.messages[1], Message("m2"));
    // Frame i and message i belong to the same request, so both lists have to lose their first
    // element together.
    requests.removeFirst();
    EXPECT_EQ(requests.frames[0].request, QByteArray("second"));
    EXPECT_EQ(requests.messages[0], Message("m2"));
}

// Write requests produced by python3-pymodbus 3.0's ASCII framer, copied into
// tests/data/modbus_ascii_requests.json from the team's shared vector file.
TEST(WriteRequestPeerTest, MatchesPymodbusFrames)
{
    // DVP_TEST_DATA_DIR has to be a string literal, as it is joined with the file name at compile
    // time.
    QFile file(QStringLiteral(DVP_TEST_DATA_DIR "/modbus_ascii_requests.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonArray vectors =
        QJsonDocument::fromJson(file.readAll()).object()["vectors"].toArray();
    struct Area {
        const char *name;
        int32_t areaType;
        int32_t base;
    };
    // The wire address minus the base gives the element number. The upper ranges have bases that
    // need no further offset: B000 - AA00 = 600 is M1536, and 9000 - 8000 = 1000 is D4096. There
    // is no entry for 32-bit counters.
    const Area areas[] = {
        {"Y", AreaY, 0x0500},         {"M", AreaM, 0x0800},       {"Mhi", AreaM, 0xAA00},
        {"S", AreaS, 0x0000},         {"Tbit", AreaTBit, 0x0600}, {"Cbit", AreaCBit, 0x0E00},
        {"D", AreaD, 0x1000},         {"Dhi", AreaD, 0x8000},     {"Tword", AreaTWord, 0x0600},
        {"Cword", AreaCWord, 0x0E00},
    };
    int checked = 0;
    for (const QJsonValue &value : vectors) {
        const QJsonObject v = value.toObject();
        if (v["what"].toString() != QLatin1String("write request"))
            continue;
        const Area *area = nullptr;
        for (const Area &a : areas)
            if (v["area"].toString() == QLatin1String(a.name))
                area = &a;
        // An area name without an entry stops the test here; skipping it would hide a vector that
        // was never compared.
        ASSERT_NE(area, nullptr) << v["area"].toString().toStdString();
        std::vector<uint8_t> data;
        int32_t count = 1;
        const int function = v["function"].toInt();
        if (function == 5) {
            data.push_back(v["value"].toInt() == 0xFF00 ? 1 : 0);
        } else {
            // Function 6 carries a single value, which is wrapped in an array so that both
            // register functions share the loop below.
            QJsonArray registers =
                function == 6 ? QJsonArray{v["value"]} : v["registers"].toArray();
            for (const QJsonValue &r : registers) {
                // The job wants the low byte first, the reverse of the wire: 04D2 becomes D2 04.
                data.push_back(uint8_t(r.toInt() & 0xFF));
                data.push_back(uint8_t(r.toInt() >> 8));
            }
            count = registers.size();
        }
        const int32_t station = v["station"].toInt();
        Requests requests;
        QVector<SendFrame> &frames = requests.frames;
        // One frame is expected, so a vector must not cross D4096. The function is not passed on
        // but follows from area and count, so a one-register vector matches only if it uses
        // function 6.
        ASSERT_EQ(BuildWriteRequest(WriteJob(area->areaType, v["address"].toInt() - area->base,
                                             count, data, station),
                                    requests, AsciiFraming()),
                  1)
            << v["frame"].toString().toStdString();
        EXPECT_EQ(frames[0].request, v["frame"].toString().toLatin1());
        EXPECT_EQ(frames[0].replyLength, station == 0 ? 0 : 17);
        ++checked;
    }
    // Without this, a file with no write requests in it would pass without a single comparison.
    EXPECT_GT(checked, 0);
}

}  // namespace
