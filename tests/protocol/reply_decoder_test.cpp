// The decoder on the data of a checked reply, and the store of what it returns: written out
// as the replies that carry the values and the image or station entries they end up in.
#include "protocol/ascii_codec.h"
#include "protocol/reply_decoder.h"
#include "registers/register_store.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

using namespace dvp;

namespace {

// What DataCom does with a reply the check accepted: unwrap, decode, store.
void DecodeReply(const QByteArray &reply, const SendFrame &frame, RegisterImage &image,
                 StationRegisterList &stations, bool multiStation)
{
    dvp::Message message;
    // ASSERT_EQ returns from this helper only, so after a reply that fails to unwrap the calling
    // test runs on, with nothing decoded or stored.
    ASSERT_EQ(dvp::AsciiFraming().unwrap(reply, reply.size(), message), dvp::Unwrapped::Frame)
        << reply.constData();
    // The decoder is handed the job and the message but not the whole frame, so dataStart and
    // dataChars have no way into the result.
    const dvp::ReadValues v = dvp::DecodeReadReply(frame.job, message);
    // multiStation picks the target: false fills the image, true the station entries, and the
    // other one is expected to stay as it was.
    StoreValues(image, stations, multiStation, v.areaType, v.station, v.first, v.count, v.data);
}

// The address is the first element read: a bit number in the bit areas, a register or counter
// index in the others, so AreaY with 16 lands in image byte 16 / 8 = 2. Nothing is range-checked
// here, which lets rows pass negative and huge addresses. The job's count keeps its default.
SendFrame ReadFrame(int32_t areaType, int32_t address, int32_t station, int32_t dataChars)
{
    SendFrame f;
    // Index of the first data character in an ASCII read reply: the colon, then two hex digits
    // each for station, function and byte count, 1 + 2 + 2 + 2 = 7.
    f.dataStart = 7;
    f.dataChars = dataChars;
    f.job.areaType = areaType;
    f.job.address = address;
    f.job.station = station;
    return f;
}

// Byte k of a bit image, register k of a 16-bit image, counter k of the 32-bit image.
int64_t Element(RegisterImage &image, int32_t areaType, int64_t k)
{
    // A null pointer means the area has no image of that kind, so the lookup falls through from
    // bits to words to the 32-bit counters. An area of neither kind also ends at cDword. k is not
    // checked, so a row has to name an index its image really has.
    if (uint8_t *bits = image.BitImage(areaType))
        return bits[k];
    if (int16_t *words = image.WordImage(areaType))
        return words[k];
    return image.cDword[k];
}

constexpr uint8_t kFill = 0x5A;  // every image byte before decoding

// int64_t holds a bit byte, a signed register and a signed 32-bit counter without loss, so a
// register of FFFF is expected as -1 and a counter of FFFFFFFE as -2.
struct Expect {
    int64_t index;
    int64_t value;
};

struct ImageCase {
    const char *name;
    const char *reply;
    SendFrame frame;
    // Empty when no element of the reply lies in its area, as at index INT_MAX; the untouched list
    // then carries the whole check.
    std::vector<Expect> changed;
    std::vector<Expect> untouched;  // index, and the area the fill value is read from
};

// Fill bytes read back as one element: two of them give 23130 and four give 1515870810, both
// positive because the top bit of 0x5A is clear.
const int64_t kFill16 = int16_t(0x5A5A);
const int64_t kFill32 = int32_t(0x5A5A5A5A);

// Frames written out by hand.
const ImageCase kImageCases[] = {
    {"Y bytes from bit 16",
     ":010102A50156\r\n",
     ReadFrame(AreaY, 16, 1, 4),
     {{2, 0xA5}, {3, 0x01}},
     {{1, AreaY}, {4, AreaY}}},
    {"X byte", ":010201817B\r\n", ReadFrame(AreaX, 0, 1, 2), {{0, 0x81}}, {{1, AreaX}}},
    {"M byte",
     ":01010101FC\r\n",
     ReadFrame(AreaM, 40, 1, 2),
     {{5, 0x01}},
     {{4, AreaM}, {6, AreaM}}},
    {"S byte", ":01010102FB\r\n", ReadFrame(AreaS, 1016, 1, 2), {{127, 0x02}}, {{126, AreaS}}},
    {"timer contacts",
     ":010101F00D\r\n",
     ReadFrame(AreaTBit, 8, 1, 2),
     {{1, 0xF0}},
     {{0, AreaTBit}}},
    {"counter contacts", ":010101807D\r\n", ReadFrame(AreaCBit, 248, 1, 2), {{31, 0x80}}, {}},
    {"second frame of a split M read",
     ":0101015AA3\r\n",
     ReadFrame(AreaM, 1536, 1, 2),
     {{192, 0x5A}},
     {{191, AreaM}, {193, AreaM}}},
    {"D register",
     ":0103021234B4\r\n",
     ReadFrame(AreaD, 100, 1, 4),
     {{100, 0x1234}},
     {{99, AreaD}, {101, AreaD}}},
    {"FFFF is -1", ":010302FFFFFC\r\n", ReadFrame(AreaD, 0, 1, 4), {{0, -1}}, {{1, AreaD}}},
    {"lower-case data digits", ":010302ffffFC\r\n", ReadFrame(AreaD, 0, 1, 4), {{0, -1}}, {}},
    {"second frame of a split D read",
     ":0103080007000800090010CC\r\n",
     ReadFrame(AreaD, 4096, 1, 16),
     {{4096, 7}, {4097, 8}, {4098, 9}, {4099, 0x10}},
     {{4095, AreaD}, {4100, AreaD}}},
    // A ready-made bit read from T5: reply bit j is T5 + j, across image bytes 0 and 1.
    {"bits not starting on a group",
     ":010101A558\r\n",
     ReadFrame(AreaTBit, 5, 1, 2),
     {{0, 0xBA}, {1, 0x54}},
     {{2, AreaTBit}}},
    {"timer values",
     ":010302006496\r\n",
     ReadFrame(AreaTWord, 255, 1, 4),
     {{255, 100}},
     {{254, AreaTWord}}},
    {"16-bit counter values",
     ":01030400C800121E\r\n",
     ReadFrame(AreaCWord, 10, 1, 8),
     {{10, 200}, {11, 0x12}},
     {{12, AreaCWord}}},
    {"32-bit counter, high word first",
     ":0103040001E240D5\r\n",
     ReadFrame(AreaCDword, 0, 1, 8),
     {{0, 123456}},
     {{1, AreaCDword}}},
    {"32-bit counters",
     ":0103100001E240FFFFFFFE0000000100000002CB\r\n",
     ReadFrame(AreaCDword, 20, 1, 32),
     {{20, 123456}, {21, -2}, {22, 1}, {23, 2}},
     {{24, AreaCDword}}},
    {"32-bit counter at a negative index",
     ":0103040001E240D5\r\n",
     ReadFrame(AreaCDword, -1, 1, 8),
     {},
     {{0, AreaCDword}}},

    // Elements outside their area are skipped, the others stored.
    {"D past its end",
     ":01030C000100020003000400050006DB\r\n",
     ReadFrame(AreaD, 9998, 1, 24),
     {{9998, 1}, {9999, 2}},
     {{0, AreaTWord}}},
    {"D before its start",
     ":01030C000100020003000400050006DB\r\n",
     ReadFrame(AreaD, -2, 1, 24),
     {{0, 3}, {1, 4}, {2, 5}, {3, 6}},
     {{4, AreaD}, {31, AreaCBit}}},
    {"16-bit counters past their end",
     ":010308000100020003000400EA\r\n",
     ReadFrame(AreaCWord, 198, 1, 16),
     {{198, 1}, {199, 2}},
     {{0, AreaCDword}}},
    {"32-bit counters past their end",
     ":0103100001E240FFFFFFFE0000000100000002CB\r\n",
     ReadFrame(AreaCDword, 54, 1, 32),
     {{54, 123456}, {55, -2}},
     {}},
    {"counter contacts past their end",
     ":01010211AA41\r\n",
     ReadFrame(AreaCBit, 248, 1, 4),
     {{31, 0x11}},
     {{0, AreaD}}},
    {"M before its start",
     ":01010211AA41\r\n",
     ReadFrame(AreaM, -8, 1, 4),
     {{0, 0xAA}},
     {{31, AreaY}, {1, AreaM}}},
    {"huge index", ":0103021234B4\r\n", ReadFrame(AreaD, INT_MAX, 1, 4), {}, {{0, AreaD}}},
    {"huge negative index", ":0103021234B4\r\n", ReadFrame(AreaD, INT_MIN, 1, 4), {}, {{0, AreaD}}},
    {"unknown area", ":0103021234B4\r\n", ReadFrame(10, 0, 1, 4), {}, {{0, AreaD}}},

    // The data is the message's: the frame's host-visible lengths are not read.
    {"frame claims more data characters",
     ":0103021234B4\r\n",
     ReadFrame(AreaD, 0, 1, INT_MAX),
     {{0, 0x1234}},
     {{1, AreaD}}},
    {"frame claims a negative data count",
     ":0103021234B4\r\n",
     ReadFrame(AreaD, 0, 1, -4),
     {{0, 0x1234}},
     {{1, AreaD}}},
};

// Cases print by name.
void PrintTo(const ImageCase &c, std::ostream *os)
{
    *os << c.name;
}

class DecodeImageTable : public ::testing::TestWithParam<ImageCase> {};

TEST_P(DecodeImageTable, StoresWhatTheReplyCarries)
{
    const ImageCase &c = GetParam();
    auto image = std::make_unique<RegisterImage>();
    // Overwrites the object after its construction, which works only while RegisterImage is plain
    // data; a container or pointer member would be destroyed by it. The cast to void * avoids the
    // compiler warning about memset on a class type.
    std::memset(static_cast<void *>(image.get()), kFill, sizeof(RegisterImage));
    StationRegisterList stations;
    // A block of exactly the reply's size: a read past its end is caught.
    const size_t n = strlen(c.reply);
    std::unique_ptr<char[]> storage(new char[n]);
    std::memcpy(storage.get(), c.reply, n);
    // fromRawData does not copy, so storage has to outlive reply. An ordinary QByteArray would
    // copy the text and add a zero byte, and a read one past the end would then go unnoticed.
    const QByteArray reply = QByteArray::fromRawData(storage.get(), int(n));

    DecodeReply(reply, c.frame, *image, stations, false);

    // Bits outside the reply keep the fill. For A5 read from T5, bits 1,0,1 go to positions 5 to 7
    // of byte 0, giving A0 plus the old 1A = BA; the remaining 0,0,1,0,1 go to the low end of byte
    // 1, giving 14 plus the old 40 = 54.
    for (const Expect &e : c.changed)
        EXPECT_EQ(Element(*image, c.frame.job.areaType, e.index), e.value)
            << c.name << " " << e.index;
    // An untouched row names its own area, since a write past one array could land in another: six
    // registers from D9998 store two, and timer value 0 is checked for the rest.
    for (const Expect &u : c.untouched) {
        const int32_t area = int32_t(u.value);
        // Same order of lookups as in Element, so that the fill has the width of the element it is
        // compared with.
        const int64_t fill = image->BitImage(area)    ? kFill
                             : image->WordImage(area) ? kFill16
                                                      : kFill32;
        EXPECT_EQ(Element(*image, area, u.index), fill) << c.name << " untouched " << u.index;
    }
    EXPECT_EQ(stations.size(), 0) << c.name;
}

// No name function is given, so the tests are numbered by row and the row's name shows up through
// PrintTo. A row inserted in the middle shifts the numbers after it.
INSTANTIATE_TEST_SUITE_P(Areas, DecodeImageTable, ::testing::ValuesIn(kImageCases));

TEST(DecodeReply, DataStartOfTheFrameIsNotRead)
{
    auto image = std::make_unique<RegisterImage>();
    StationRegisterList stations;
    const QByteArray reply(":0103040001E240D5\r\n");
    SendFrame f = ReadFrame(AreaD, 0, 1, 8);
    // Neither value points at the data, which starts at 7: -1 lies before the reply and 17 is the
    // carriage return after the checksum.
    f.dataStart = -1;
    DecodeReply(reply, f, *image, stations, false);
    EXPECT_EQ(image->d[0], 0x0001);
    // The registers are signed: 0xE240 is stored as -7616 and would not equal the plain constant
    // 57920.
    EXPECT_EQ(image->d[1], int16_t(0xE240));
    f.dataStart = 17;
    // Cleared so that the second decoding has to store the value again; otherwise the first result
    // would satisfy the check.
    image->d[0] = 0;
    DecodeReply(reply, f, *image, stations, false);
    EXPECT_EQ(image->d[0], 0x0001);
}

struct StationCase {
    const char *name;
    const char *reply;
    SendFrame frame;
    // Entries expected afterwards, in creation order: key address and bytes.
    std::vector<std::pair<int32_t, QByteArray>> entries;
};

// The replies come from station 01 while the jobs say 3, and the entries are expected under 3: the
// key is taken from the job. Bits a reply does not cover are 0 in a new entry, so A5 from T5 gives
// A0 and 14 here, without the fill bits seen in the image table.
const StationCase kStationCases[] = {
    {"register, low byte first",
     ":0103021234B4\r\n",
     ReadFrame(AreaD, 100, 3, 4),
     {{100, QByteArray("\x34\x12", 2)}}},
    {"32-bit counter, least significant first",
     ":0103040001E240D5\r\n",
     ReadFrame(AreaCDword, 5, 3, 8),
     {{5, QByteArray("\x40\xE2\x01\x00", 4)}}},
    {"bits, one entry per group of 8",
     ":010102A50156\r\n",
     ReadFrame(AreaY, 16, 3, 4),
     {{16, QByteArray("\xA5", 1)}, {24, QByteArray("\x01", 1)}}},
    {"lower-case digits",
     ":010302ffffFC\r\n",
     ReadFrame(AreaTWord, 0, 3, 4),
     {{0, QByteArray("\xFF\xFF", 2)}}},
    {"second frame of a split D read",
     ":0103080007000800090010CC\r\n",
     ReadFrame(AreaD, 4096, 3, 16),
     {{4096, QByteArray("\x07\x00", 2)},
      {4097, QByteArray("\x08\x00", 2)},
      {4098, QByteArray("\x09\x00", 2)},
      {4099, QByteArray("\x10\x00", 2)}}},
    {"second frame of a split M read",
     ":0101015AA3\r\n",
     ReadFrame(AreaM, 1536, 3, 2),
     {{1536, QByteArray("\x5A", 1)}}},
    {"past the end of D",
     ":01030C000100020003000400050006DB\r\n",
     ReadFrame(AreaD, 9998, 3, 24),
     {{9998, QByteArray("\x01\x00", 2)}, {9999, QByteArray("\x02\x00", 2)}}},
    {"before the start of M",
     ":01010211AA41\r\n",
     ReadFrame(AreaM, -8, 3, 4),
     {{0, QByteArray("\xAA", 1)}}},
    {"32-bit counter at a negative index",
     ":0103040001E240D5\r\n",
     ReadFrame(AreaCDword, -1, 3, 8),
     {}},
    {"bits not starting on a group",
     ":010101A558\r\n",
     ReadFrame(AreaTBit, 5, 3, 2),
     {{0, QByteArray("\xA0", 1)}, {8, QByteArray("\x14", 1)}}},
    {"unknown area", ":0103021234B4\r\n", ReadFrame(-1, 0, 3, 4), {}},
};

// Cases print by name.
void PrintTo(const StationCase &c, std::ostream *os)
{
    *os << c.name;
}

class DecodeStationTable : public ::testing::TestWithParam<StationCase> {};

TEST_P(DecodeStationTable, WritesStationEntries)
{
    const StationCase &c = GetParam();
    // Not filled with kFill: the checks at the end expect a fresh image to read 0.
    auto image = std::make_unique<RegisterImage>();
    StationRegisterList stations;
    DecodeReply(QByteArray(c.reply), c.frame, *image, stations, true);
    // Has to be an ASSERT, because the loop below indexes the expected entries by the position in
    // stations.
    ASSERT_EQ(stations.size(), int(c.entries.size())) << c.name;
    for (int i = 0; i < stations.size(); ++i) {
        EXPECT_EQ(stations.at(i).station, 3) << c.name;
        EXPECT_EQ(stations.at(i).areaType, c.frame.job.areaType) << c.name;
        EXPECT_EQ(stations.at(i).address, c.entries[size_t(i)].first) << c.name;
        // Compared as hex so that a mismatch prints readable digits.
        EXPECT_EQ(stations.at(i).bytes.toHex(), c.entries[size_t(i)].second.toHex()) << c.name;
    }
    // Multi-station decoding leaves the image alone.
    EXPECT_EQ(image->d[0], 0);
    // This byte holds Y16 to Y23, which the row reading Y from 16 would set to A5 if it went to
    // the image.
    EXPECT_EQ(image->y[2], 0);
}

INSTANTIATE_TEST_SUITE_P(Areas, DecodeStationTable, ::testing::ValuesIn(kStationCases));

TEST(DecodeReply, StationEntriesAreKeptPerStationAndReused)
{
    auto image = std::make_unique<RegisterImage>();
    StationRegisterList stations;
    DecodeReply(QByteArray(":0103021234B4\r\n"), ReadFrame(AreaD, 100, 1, 4), *image, stations,
                true);
    DecodeReply(QByteArray(":0103021234B4\r\n"), ReadFrame(AreaD, 100, 2, 4), *image, stations,
                true);
    // Same station, area and address as the first reply, so its value replaces entry 0 instead of
    // adding a third entry.
    DecodeReply(QByteArray(":010302FFFFFC\r\n"), ReadFrame(AreaD, 100, 1, 4), *image, stations,
                true);
    ASSERT_EQ(stations.size(), 2);
    EXPECT_EQ(stations.at(0).station, 1);
    EXPECT_EQ(stations.at(0).bytes, QByteArray("\xFF\xFF", 2));
    EXPECT_EQ(stations.at(1).station, 2);
    EXPECT_EQ(stations.at(1).bytes, QByteArray("\x34\x12", 2));
}

TEST(DecodeReply, NoMoreBitsThanTheAreaHolds)
{
    PlcVar job;
    job.areaType = AreaX;
    job.station = 1;
    // 255 bytes is the most a one-byte count can announce, 255 * 8 = 2040 bits. The result is cut
    // to the element count of the area.
    const dvp::ReadValues v = dvp::DecodeReadData(job, QByteArray(255, '\xFF'));
    EXPECT_EQ(v.count, AreaElementCount(AreaX));
    EXPECT_EQ(v.data.size(), AreaElementCount(AreaX));
    // The data has one byte per bit, 1 for on. As the size matches too, no other value can be
    // among them.
    EXPECT_EQ(v.data.count('\x01'), AreaElementCount(AreaX));
}

}  // namespace
