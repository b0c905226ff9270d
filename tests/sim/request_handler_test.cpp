// Requests and replies of the simulated PLC, written out as literal ASCII frames
// (CR LF left off). The LRCs were worked out by hand-written summing, not by dvpsim.
#include "frame_helpers.h"

#include <gtest/gtest.h>

using namespace dvpsim;
using dvpsim_test::Serve;

namespace {

struct Exchange {
    const char *what;
    const char *request;
    // Rows in kSilence may hold a mark such as "<lrc>" instead, which Serve returns for a frame
    // that cannot be decoded.
    const char *reply;  // "" = no reply
};

// Each test gets a freshly built model, so writes made in one test are not seen by another.
// Station 1 is loaded with values and station 2 is left as constructed.
class RequestHandlerTest : public ::testing::Test {
protected:
    RequestHandlerTest() : model(QList<int>() << 1 << 2)
    {
        StationMemory &m = *model.station(1);
        m.d[0] = 1;
        m.d[1] = 2;
        // From here the D values equal their own index (0x270F is 9999), so a read with a wrong
        // offset shows which register it hit.
        m.d[4095] = 0x0FFF;
        m.d[4096] = 0x1000;
        m.d[9999] = 0x270F;
        // The literal 017 is octal, so it is index 15. Bits are packed lowest first: Y0 and Y2
        // make 05, Y17 makes 80, and the reply for Y0..Y15 carries 0580.
        m.y[0] = m.y[2] = m.y[017] = 1;  // Y0, Y2, Y17 (octal numbering)
        m.m[1536] = m.m[1543] = m.m[1535] = 1;
        m.x[0] = m.x[7] = 1;
        m.s[1023] = 1;
        m.cBit[255] = 1;
        m.tBit[255] = 1;
        m.tWord[0] = 0x1234;
        // C199 is the last 16-bit counter and C200, below, the first 32-bit one, so the pair marks
        // where the width of a reply element changes.
        m.cWord[199] = 0xABCD;
        m.cDword[0] = 123456;      // C200
        m.cDword[1] = 0xFFFFFFFF;  // C201
    }
    PlcModel model;
};

// The LRC is the two's complement of the byte sum: for D0 x10, 01+03+10+00+00+0A is 1E, and 100 -
// 1E gives E2. A 32-bit counter takes one unit of quantity but four data bytes. 255 bits need 32
// bytes, hence the count of 20 hex.
const Exchange kReads[] = {
    {"D0 x10", ":01031000000AE2", ":0103140001000200000000000000000000000000000000E5"},
    {"Y0..Y15", ":010105000010E9", ":010102058077"},
    {"M1536..M1543", ":0101B000000846", ":010101817C"},
    {"C200..C201 32-bit", ":01030EC8000224", ":0103080001E240FFFFFFFFD5"},
    {"X0..X7 with 02", ":010204000008F1", ":010201817B"},
    {"D4095 last of low range", ":01031FFF0001DD", ":0103020FFFEC"},
    {"D4096 first of high range", ":0103900000016B", ":0103021000EA"},
    {"D9999 last", ":0103A70F000145", ":010302270FC4"},
    {"T0 value", ":010306000001F5", ":0103021234B4"},
    {"C199 16-bit value", ":01030EC7000126", ":010302ABCD82"},
    {"S1023", ":010103FF0001FB", ":01010101FC"},
    {"C255 contact", ":01010EFF0001F0", ":01010101FC"},
    {"T255 contact", ":010106FF0001F8", ":01010101FC"},
    {"M1535 last of low range", ":01010DFF0001F1", ":01010101FC"},
    {"M4095 last", ":0101B9FF000145", ":01010100FD"},
    {"02 reads S1023 and X0 together", ":010203FF0002F9", ":01020103F9"},
    {"255 bits is the default limit", ":0101080000FFF7",
     ":0101200000000000000000000000000000000000000000000000000000000000000000DE"},
    {"station 2 has memory of its own", ":020310000001EA", ":0203020000F9"},
    {"lower-case hex in the request", ":0101b000000846", ":010101817C"},
};

// An exception reply carries the function with 0x80 added and then a code: 01 for a function not
// served, 02 for an address or range the function cannot use, 03 for a bad quantity, value or
// length. A range must fit as a whole: 17 counters from C240 would end at C256, one past the last.
const Exchange kExceptions[] = {
    {"D past the low range", ":010320000001DB", ":0183027A"},
    {"read crossing D4095 into nothing", ":01031FFF0002DC", ":0183027A"},
    {"D past D9999", ":0103A710000144", ":0183027A"},
    {"read mixing C199 and C200", ":01030EC7000225", ":0183027A"},
    {"32-bit read past C255", ":01030EFF0002ED", ":0183027A"},
    {"17 counters from C240", ":01030EF00011ED", ":0183027A"},
    {"gap between T and M", ":010107000001F6", ":0181027C"},
    {"X with function 01", ":010104000001F9", ":0181027C"},
    {"01 crossing S1023 into X", ":010103FF0002FA", ":0181027C"},
    {"X with function 05", ":01050400FF00F7", ":01850278"},
    {"bit quantity 0", ":010108000000F6", ":0181037B"},
    {"bit quantity 256", ":010108000100F5", ":0181037B"},
    {"register quantity 101", ":01031000006587", ":01830379"},
    {"register quantity 0", ":010310000000EC", ":01830379"},
    {"32-bit read quantity 0", ":01030EC8000026", ":01830379"},
    {"05 value neither FF00 nor 0000", ":010508001234AC", ":01850377"},
    {"06 on a 32-bit counter", ":01060EC8000122", ":01860277"},
    {"16 odd quantity on 32-bit counters", ":01100EC80003060001000200030A", ":0190036C"},
    {"16 quantity 0", ":01100EC800000019", ":0190036C"},
    {"16 byte count mismatch", ":01101000000203000100D9", ":0190036C"},
    {"16 mixing C199 and C200", ":01100EC70002040001000211", ":0190026D"},
    {"16 at an M address", ":01100DFF00020400010002DA", ":0190026D"},
    {"16 two counters from C255", ":01100EFF0004080000000100000002D3", ":0190026D"},
    {"15 byte count mismatch", ":010F0800000A01CD10", ":018F036D"},
    {"unknown function 07", ":010700000001F7", ":01870177"},
    {"function 04 is not served", ":010410000001EA", ":0184017A"},
    {"03 with a byte too many", ":01031000000100EB", ":01830379"},
};

// An empty reply means a valid frame that nobody answers; the marks stand for frames refused
// before any station is looked up. The bad LRC row is the D0 x10 read with E3 in place of E2.
const Exchange kSilence[] = {
    {"station not modelled", ":030310000001E9", ""},
    {"read to station 0", ":000310000001EC", ""},
    {"bad LRC", ":01031000000AE3", "<lrc>"},
    {"odd number of hex digits", ":01031000000AE", "<malformed>"},
    {"not hex", ":0103100G000AE2", "<malformed>"},
    {"too short", ":0101", "<malformed>"},
};

TEST_F(RequestHandlerTest, ReadsReturnTheDeviceValues)
{
    for (const Exchange &e : kReads)
        EXPECT_EQ(Serve(model, e.request), e.reply) << e.what;
}

TEST_F(RequestHandlerTest, ExceptionReplies)
{
    for (const Exchange &e : kExceptions)
        EXPECT_EQ(Serve(model, e.request), e.reply) << e.what;
}

TEST_F(RequestHandlerTest, SilentCases)
{
    for (const Exchange &e : kSilence)
        EXPECT_EQ(Serve(model, e.request), e.reply) << e.what;
}

TEST_F(RequestHandlerTest, RejectedWritesChangeNothing)
{
    // This has to be a copy; a reference would compare the memory with itself after the requests.
    const StationMemory before = *model.station(1);
    // The replies are left to ExceptionReplies. What matters here is that a request is checked in
    // full before the first value is stored: a write across C199 and C200 must not change C199 and
    // then be refused.
    for (const Exchange &e : kExceptions)
        Serve(model, e.request);
    const StationMemory &after = *model.station(1);
    EXPECT_EQ(after.d, before.d);
    EXPECT_EQ(after.m, before.m);
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.cWord, before.cWord);
    EXPECT_EQ(after.cDword, before.cDword);
}

// Each write is followed by a read that shows its effect; the rows run in order.
const Exchange kWriteThenRead[] = {
    {"M0 ON", ":01050800FF00F3", ":01050800FF00F3"},
    {"D100=1234", ":0106106404D2AF", ":0106106404D2AF"},
    {"D100 reads back", ":01031064000187", ":01030204D224"},
    {"D0,D1=1,2", ":0110100000020400010002D6", ":011010000002DD"},
    {"D65535 via 06", ":01061000FFFFEB", ":01061000FFFFEB"},
    {"M0..M9 = CD 01", ":010F0800000A02CD010E", ":010F0800000ADE"},
    {"M0..M9 read back", ":01010800000AEC", ":010102CD012E"},
    {"15 across M1535 and C0 contact", ":010F0DFF00020103DE", ":010F0DFF0002E2"},
    {"M1535 and C0 contact read back", ":01010DFF0002F0", ":01010103FA"},
};

TEST_F(RequestHandlerTest, WritesThenReads)
{
    // All rows work on one model, so later rows build on earlier ones: M0..M9 replaces the M0 set
    // by the first row, and D65535 is the value 65535 written to D0. The last two rows rely on
    // 0x0DFF (M1535) and 0x0E00 (C0 contact) being neighbours.
    for (const Exchange &e : kWriteThenRead) {
        EXPECT_EQ(Serve(model, e.request), e.reply) << e.what;
    }
}

TEST_F(RequestHandlerTest, BroadcastWritesReachEveryStationSilently)
{
    // Station number 0 addresses every station. With no reply to look at, the effect is checked in
    // the memory of both.
    EXPECT_EQ(Serve(model, ":000610000005E5"), "");
    EXPECT_EQ(model.station(1)->d.at(0), 5);
    EXPECT_EQ(model.station(2)->d.at(0), 5);
}

// A quantity equal to the limit is served and one above it is refused with code 03: 16 bits pass
// and 17 do not, 2 registers pass and 10 do not.
TEST(RequestLimits, ConfiguredLimitsApply)
{
    PlcModel model;
    Limits limits;
    limits.maxBits = 16;
    limits.maxRegisters = 2;
    EXPECT_EQ(Serve(model, ":010105000010E9", limits), ":0101020000FC");
    EXPECT_EQ(Serve(model, ":010105000011E8", limits), ":0181037B");
    EXPECT_EQ(Serve(model, ":01031000000AE2", limits), ":01830379");
    EXPECT_EQ(Serve(model, ":010310000002EA", limits), ":01030400000000F8");
}

// 32-bit counters: one address per counter, four bytes per counter, high word first.
TEST(Counter32, WrittenValuesReadBackUnchanged)
{
    PlcModel model;
    // A write counts registers and a read counts counters, so C200 and C201 are written with
    // quantity 4 and read with quantity 2. FFFFFFFE has its top bit set, so it would show a value
    // cut or clamped to the signed range.
    const Exchange rows[] = {
        {"C200=123456 (example frame)", ":01100EC80002040001E240F0", ":01100EC8000217"},
        {"C200 as 4 bytes", ":01030EC8000125", ":0103040001E240D5"},
        {"C200,C201", ":01100EC80004080001E240FFFFFFFEEF", ":01100EC8000415"},
        {"C200,C201 read", ":01030EC8000224", ":0103080001E240FFFFFFFED6"},
        {"C255 last counter", ":01100EFF00020412345678C8", ":01100EFF0002E0"},
        {"C255 read", ":01030EFF0001EE", ":01030412345678E4"},
    };
    for (const Exchange &e : rows)
        EXPECT_EQ(Serve(model, e.request), e.reply) << e.what;
    // The memory is checked as well as the read reply, because a word swap made both on writing
    // and on reading would cancel out on the wire.
    EXPECT_EQ(model.station(1)->cDword.at(0), 123456u);
    EXPECT_EQ(model.station(1)->cDword.at(1), 0xFFFFFFFEu);
    EXPECT_EQ(model.station(1)->cDword.at(55), 0x12345678u);
    EXPECT_EQ(model.station(1)->cWord.at(199), 0);  // the 16-bit neighbour is untouched
}

}  // namespace
