// Every export with the arguments users get wrong: the last element of an area and the one
// past it, negative and huge address texts, counts 0, 1, 2^31-1 and negative, area codes -1
// and 10, stations 0, 255 and 256, maxPerRequest 0, 1 and negative, null pointers, and calls
// before SetComInfo. Each case checks the result, the first request the loop then sends (written
// out literally), and that no element of the image changed outside what the call addresses:
// the ten image arrays lie side by side, so an overrun from one into the next is invisible to
// AddressSanitizer and only shows as a changed sentinel.
#include "core/test_access.h"
#include "protocol/area_table.h"
#include "tests/support/plc_var.h"

#include <gtest/gtest.h>

#include <QLibrary>
#include <climits>
#include <functional>
#include <memory>
#include <vector>

using namespace dvp;

namespace {

// Lies outside the int32_t range of the exports' results, so it cannot hide a real expectation.
constexpr int64_t kAnyResult = INT64_MIN;
// Frame expectations besides a literal request: nothing sent at all, any frame or none (a
// frame is checked for its shape only), or the loop not run after the call.
const char *const kNoFrame = nullptr;
// The test compares these markers by address, not by text. A case has to name the constant itself;
// a literal "?" or "-" in the table would be taken for a request to match.
const char kAnyFrame[] = "?";
const char kNoLoop[] = "-";

// Elements of one area that a case may change, as a half-open range. Positions are image indexes,
// not PLC names: C255 is {AreaCDword, 55, 56} because counters start at C200, and Y377, which is
// octal, is {AreaY, 255, 256}.
struct Touch {
    int32_t area;
    int64_t first;
    int64_t end;
};

// What a case puts into ComInfo. The constants below fill it by position, so the order of the
// fields matters. With writeMode 2 the cases expect SetRegisterData to queue requests, with 0 to
// change only the local image; bind false leaves SetComInfo uncalled.
struct Settings {
    bool bind = true;
    int32_t maxPerRequest = 16;
    int32_t multiStation = 0;
    int32_t writeMode = 2;
    int32_t defaultStation = 1;
};

// The arguments of one call back from the driver, kept so that a case can check them after the
// loop has run.
struct Callback {
    int32_t tag, clientKind, clientId, status;
};

// Everything one case works on, made anew for each so that no queue or image carries over. The
// buffer starts as six 0xEE bytes: a byte that still reads EE afterwards was not written by
// GetRegisterData.
struct Env {
    Delta_DVP_Series d;
    ComInfo info{};
    QByteArray values = QByteArray(6, '\xEE');
    std::vector<Callback> callbacks;
};

// The driver takes a plain function pointer with no context argument, so the recorder finds the
// current case through this pointer. It is null between cases, and a call arriving then is
// dropped.
Env *g_env = nullptr;

void RecordCallback(int32_t tag, int32_t clientKind, int32_t clientId, int32_t status)
{
    if (g_env)
        g_env->callbacks.push_back({tag, clientKind, clientId, status});
}

// One row of the table. The call runs first, then one turn of the loop is compared with frame,
// then the image is compared with the sentinels outside touches, and check runs last. A check
// therefore sees the queues as the loop left them, not as the call did.
struct EdgeCase {
    const char *name;
    Settings settings;
    std::function<int64_t(Env &)> call;
    int64_t result;
    const char *frame;  // the first request sent after the call, without CR LF
    std::vector<Touch> touches;
    std::function<void(Env &)> check = nullptr;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
// failures instead of the raw bytes of the struct.
void PrintTo(const EdgeCase &c, std::ostream *os)
{
    *os << c.name;
}

// --- sentinels -------------------------------------------------------------------------------

int64_t Sentinel(int32_t area, int64_t e)
{
    // Bits follow the byte 0x5A, lowest bit first: 0 1 0 1 1 0 1 0. X element 254 is bit 6 of its
    // byte and reads 1, element 255 is bit 7 and reads 0. Neighbouring bits can be equal, so a
    // stray write of the same value goes unseen here.
    if (IsBitArea(area))
        return (0x5A >> (e % 8)) & 1;
    // The element index is part of the value, so each counter differs from the others: C311 is
    // element 111 and holds 0x5EED006F.
    if (IsDwordArea(area))
        return 0x5EED0000 + e;
    // The low byte of the index makes neighbours differ and repeats after 256 elements: D9999 is
    // 0x270F, so it holds 0x7E0F, and D0 holds 0x7E00.
    return int16_t(0x7E00 | (e & 0xFF));
}

// Reads the image directly, past the exports, so a fault in GetRegisterData cannot hide a changed
// element. Bits are packed eight to a byte, lowest first. There is no range check: e must be below
// AreaElementCount(area).
int64_t Element(Delta_DVP_Series &d, int32_t area, int64_t e)
{
    RegisterImage &img = dvp::Access(d).Image();
    if (IsBitArea(area))
        return (img.BitImage(area)[e / 8] >> (e % 8)) & 1;
    if (IsDwordArea(area))
        return img.DwordImage(area)[e];
    return img.WordImage(area)[e];
}

void FillSentinels(Delta_DVP_Series &d)
{
    RegisterImage &img = dvp::Access(d).Image();
    // Area codes run from 0 without a gap, and the first code FindArea does not know ends the
    // loop. A gap in the codes would leave the areas behind it unfilled and, in ExpectSentinels,
    // unchecked.
    for (int32_t area = 0; FindArea(area); ++area) {
        for (int64_t e = 0; e < AreaElementCount(area); ++e) {
            if (IsBitArea(area))
                img.BitImage(area)[e / 8] = 0x5A;
            else if (IsDwordArea(area))
                img.DwordImage(area)[e] = int32_t(Sentinel(area, e));
            else
                img.WordImage(area)[e] = int16_t(Sentinel(area, e));
        }
    }
}

// Compares the whole image with what FillSentinels wrote, leaving out the ranges in touches. A
// touched element may have changed but need not have: that the right value arrived is for the
// case's own check to prove, usually with ElementIs.
void ExpectSentinels(Delta_DVP_Series &d, const std::vector<Touch> &touches)
{
    for (int32_t area = 0; FindArea(area); ++area) {
        for (int64_t e = 0; e < AreaElementCount(area); ++e) {
            bool touched = false;
            for (const Touch &t : touches)
                touched = touched || (t.area == area && e >= t.first && e < t.end);
            if (!touched && Element(d, area, e) != Sentinel(area, e)) {
                ADD_FAILURE() << "area " << area << " element " << e << " changed to "
                              << Element(d, area, e);
                // One report is enough: an overrun can change thousands of elements, and the first
                // one names the area that was hit.
                return;
            }
        }
    }
    // The fields around the image are sentinels too.
    EXPECT_EQ(dvp::Access(d).FlashRegisters()[0], 7);
    // 7, 8 and 9 are the values the test body passes to FlashLocalRegister, so the two places have
    // to change together.
    EXPECT_EQ(dvp::Access(d).FlashRegisters()[1], 8);
    EXPECT_EQ(dvp::Access(d).FlashRegisters()[2], 9);
}

// --- calls -----------------------------------------------------------------------------------

QByteArray B(std::initializer_list<int> bytes)
{
    return support::Bytes(bytes);
}

// Builds a complete record whose address is an image index, not a text: 9999 for D9999, 55 for
// C255. Client kind 4 and id 9 are what OneCallback looks for later. Direction 1 is a write; the
// read cases pass 0 or overwrite it.
PlcVar Job(int32_t area, int32_t address, int32_t count, int32_t station = 1, QByteArray data = {},
           int32_t direction = 1)
{
    return support::WithDirection(
        support::WithClient(support::WriteVar(area, address, count, data, station), 4, 9),
        direction);
}

// Reads into the case's buffer. The cases expect 0 only for a text that gives no address ("-1",
// "", "199" for a counter) or without settings. D10000 gives 1 and zeros, a count of 0 or less
// gives 1 and leaves the buffer alone. Bits take one byte each, and a counter takes two of count,
// so a count of 1 there stores nothing.
std::function<int64_t(Env &)> Get(int32_t area, const char *text, int32_t count,
                                  int32_t station = 1)
{
    return [=](Env &e) {
        return e.d.GetRegisterData(QStringLiteral("h"), area, QString::fromLatin1(text), station,
                                   e.values, count);
    };
}

// In queueing mode the result is the number of requests queued: D0 with count INT32_MAX is clipped
// to 10000 words, and at 16 a request that makes 625. Missing data counts as zeros. In local mode
// the result is 1 even where nothing could be stored, as for D10000.
std::function<int64_t(Env &)> Set(int32_t area, const char *text, int32_t count, QByteArray data,
                                  int32_t station = 1)
{
    return [=](Env &e) {
        return e.d.SetRegisterData(QStringLiteral("h"), area, QString::fromLatin1(text), station,
                                   data, count, 4, 9);
    };
}

// Passes 0 as second argument, so the driver works out address and blocks from the text: D9999
// with count 2 becomes a single read of D9999. Bit reads are widened to whole groups of eight, so
// M4095 is asked for as eight bits from M4088, address 0xB9F8.
std::function<int64_t(Env &)> Once(int32_t area, const char *text, int32_t count,
                                   int32_t station = 1)
{
    return [=](Env &e) {
        PlcVar v = Job(area, 0, count, station, {}, 0);
        v.addressText = QString::fromLatin1(text);
        // v is gone before the test body runs the loop, so a frame can only be right if the driver
        // holds its own copy of the record.
        return e.d.AddListOnceReadVar(&v, 0);
    };
}

// Hands over a finished job, which is queued unclipped: the result is 1 even for area 10 or
// station 256, and the loop has to get rid of it. The part that lies inside the area still reaches
// the image. A job at address -1 with count 2 changes D0 and nothing else, although no frame is
// sent.
std::function<int64_t(Env &)> Write(PlcVar job, int32_t direct = 0)
{
    return [=](Env &e) {
        // The export takes a pointer to a record it may change, while the captured job is const
        // inside the lambda; the copy also keeps the table's own record as it was.
        PlcVar v = job;
        return e.d.AddListWriteVar(&v, direct);
    };
}

// Queues a finished cyclic read. Job makes writes unless told otherwise, so the direction is set
// to 0 here. As with Write, a record that cannot be served still gives 1, and the loop is expected
// to drop it and leave the list empty.
std::function<int64_t(Env &)> Read(PlcVar job)
{
    return [=](Env &e) {
        PlcVar v = job;
        v.direction = 0;
        return e.d.AddListReadVar(&v);
    };
}

// The parts of a VarDef that a rebuild case varies. Area and station are single bytes, so 255 is
// the largest area code that can be tried.
struct Def {
    uint8_t area;
    uint8_t station;
    const char *text;
    int32_t count;
};

// Replaces the cyclic read list. Counts are in counters here, not in words as in Get, Set and
// Once: C200 with count 2 and a limit of 1 makes two reads, where Once needs a count of 4 for the
// same two.
std::function<int64_t(Env &)> Rebuild(std::vector<Def> defs)
{
    return [=](Env &e) {
        // Sized once and never grown, because the list holds pointers into it. Both end with the
        // call, before the loop sends anything.
        std::vector<VarDef> records(defs.size());
        QList<VarDef *> list;
        for (size_t i = 0; i < defs.size(); ++i) {
            records[i].areaType = defs[i].area;
            records[i].station = defs[i].station;
            records[i].addressText = QString::fromLatin1(defs[i].text);
            records[i].count = defs[i].count;
            list.append(&records[i]);
        }
        return e.d.ReCreatReadVarList(&list);
    };
}

// Puts a one-shot read of D0 on the wire (":010310000001EB"), then hands DataCom a reply.
std::function<int64_t(Env &)> Reply(std::function<PlcVar *(Env &)> reply)
{
    // The result is -2 when no request went out and -1 when DataCom returned no record, so neither
    // can be mistaken for a result code the cases expect. The case's own turn of the loop comes
    // afterwards and must find nothing more to send.
    return [=](Env &e) -> int64_t {
        Once(AreaD, "0", 1)(e);
        if (!e.d.ComCommunication())
            return -2;
        const PlcVar *done = reply(e);
        return done ? done->resultCode : -1;
    };
}

// Compares as hex so that a failure shows readable bytes. The length counts too: six bytes are
// expected even where only the first two were written.
std::function<void(Env &)> Values(QByteArray expected)
{
    return [=](Env &e) { EXPECT_EQ(e.values.toHex(), expected.toHex()); };
}

std::function<void(Env &)> ElementIs(int32_t area, int64_t element, int64_t value)
{
    return [=](Env &e) { EXPECT_EQ(Element(e.d, area, element), value); };
}

// Exactly one call back, carrying the tag 77 set in the test body and the client kind and id from
// Job. In the cases status 1 goes with a good reply and 2 with a read that was refused or given
// up. The size is asserted first because the lines after it index the vector.
std::function<void(Env &)> OneCallback(int32_t status)
{
    return [=](Env &e) {
        ASSERT_EQ(e.callbacks.size(), 1u);
        EXPECT_EQ(e.callbacks[0].tag, 77);
        EXPECT_EQ(e.callbacks[0].clientKind, 4);
        EXPECT_EQ(e.callbacks[0].clientId, 9);
        EXPECT_EQ(e.callbacks[0].status, status);
    };
}

const QByteArray kUntouched(6, '\xEE');
const Settings kSingle{};
const Settings kLocal{true, 16, 0, 0, 1};
const Settings kMulti{true, 16, 1, 2, 1};
const Settings kUnbound{false};
// Varies only the limit per request. The cases expect 0 and negative limits to work as 1, so three
// words make three requests, and a huge limit to be cut to 127 registers.
Settings Max(int32_t m)
{
    return {true, m, 0, 2, 1};
}
// Varies the station used while multiStation is 0. A read for station 0 or 256 can have no answer,
// so the cases use it to reach the refusal path; a write to station 0 is a broadcast instead.
Settings Station(int32_t s)
{
    return {true, 16, 0, 2, s};
}

// The frames are Modbus ASCII: a colon, then station, function, address, data and checksum in hex.
// In ":0106A70F1234FD" station 01 writes 0x1234 to D9999 at 0xA70F. The bytes 01 06 A7 0F 12 34
// add up to 0x103; the low byte 03 negated is FD. When a case changes, its checksum must be worked
// out again.
const std::vector<EdgeCase> &Cases()
{
    static const std::vector<EdgeCase> cases = {
        // GetRegisterData: D9999 is 0x7E0F, D0 0x7E00, X254 1, X255 0, C311 0x5EED006F.
        {"GetLastD", kSingle, Get(AreaD, "9999", 1), 1, kNoFrame, {},
         Values(B({0x0F, 0x7E, 0xEE, 0xEE, 0xEE, 0xEE}))},
        {"GetPastLastDReadsZero", kSingle, Get(AreaD, "9999", 2), 1, kNoFrame, {},
         Values(B({0x0F, 0x7E, 0, 0, 0xEE, 0xEE}))},
        {"GetFirstPastD", kSingle, Get(AreaD, "10000", 1), 1, kNoFrame, {},
         Values(B({0, 0, 0xEE, 0xEE, 0xEE, 0xEE}))},
        {"GetNegativeText", kSingle, Get(AreaD, "-1", 1), 0, kNoFrame, {}, Values(kUntouched)},
        {"GetHugeText", kSingle, Get(AreaD, "99999999999", 1), 0, kNoFrame, {}, Values(kUntouched)},
        {"GetEmptyText", kSingle, Get(AreaD, "", 1), 0, kNoFrame, {}, Values(kUntouched)},
        {"GetCountZero", kSingle, Get(AreaD, "0", 0), 1, kNoFrame, {}, Values(kUntouched)},
        {"GetCountOne", kSingle, Get(AreaD, "0", 1), 1, kNoFrame, {},
         Values(B({0x00, 0x7E, 0xEE, 0xEE, 0xEE, 0xEE}))},
        {"GetCountNegative", kSingle, Get(AreaD, "0", -1), 1, kNoFrame, {}, Values(kUntouched)},
        {"GetCountMaxIsClippedToTheArea", kSingle, Get(AreaD, "0", INT32_MAX), 1, kNoFrame, {},
         [](Env &e) {
             // 10000 registers of two bytes, low byte first: D0 is 0x7E00 and shows as 007e, D9999
             // is 0x7E0F and shows as 0f7e. The buffer had six bytes before, so it must have been
             // enlarged.
             ASSERT_EQ(e.values.size(), 20000);
             EXPECT_EQ(e.values.left(2).toHex(), QByteArray("007e"));
             EXPECT_EQ(e.values.right(2).toHex(), QByteArray("0f7e"));
         }},
        {"GetAreaMinusOne", kSingle, Get(-1, "0", 1), 1, kNoFrame, {}, Values(kUntouched)},
        {"GetAreaTen", kSingle, Get(10, "0", 1), 1, kNoFrame, {}, Values(kUntouched)},
        {"GetLastXBits", kSingle, Get(AreaX, "376", 3), 1, kNoFrame, {},
         Values(B({1, 0, 0, 0xEE, 0xEE, 0xEE}))},
        {"GetLastCounterAndPast", kSingle, Get(AreaCDword, "255", 4), 1, kNoFrame, {},
         Values(B({0x37, 0x00, 0xED, 0x5E, 0, 0, 0, 0}))},
        {"GetC256ReadsZero", kSingle, Get(AreaCDword, "256", 2), 1, kNoFrame, {},
         Values(B({0, 0, 0, 0, 0xEE, 0xEE}))},
        {"GetCounterBelowC200", kSingle, Get(AreaCDword, "199", 2), 0, kNoFrame, {},
         Values(kUntouched)},
        {"GetCounterOneHalf", kSingle, Get(AreaCDword, "200", 1), 1, kNoFrame, {},
         Values(kUntouched)},
        {"GetStation256Multi", kMulti, Get(AreaD, "0", 1, 256), 1, kNoFrame, {},
         Values(B({0, 0, 0xEE, 0xEE, 0xEE, 0xEE}))},
        {"GetStation0Multi", kMulti, Get(AreaD, "9999", 2, 0), 1, kNoFrame, {},
         Values(B({0, 0, 0, 0, 0xEE, 0xEE}))},
        {"GetBeforeSetComInfo", kUnbound, Get(AreaD, "0", 1), 0, kNoLoop, {}, Values(kUntouched)},

        // SetRegisterData, queueing: values reach the image when the request is built.
        {"SetLastD", kSingle, Set(AreaD, "9999", 1, B({0x34, 0x12})), 1, ":0106A70F1234FD",
         {{AreaD, 9999, 10000}}, ElementIs(AreaD, 9999, 0x1234)},
        {"SetPastLastDKeepsToTheArea", kSingle, Set(AreaD, "9999", 2, B({0x34, 0x12, 0x78, 0x56})),
         1, ":0106A70F1234FD", {{AreaD, 9999, 10000}},
         [](Env &e) { EXPECT_EQ(dvp::Access(e.d).WriteList().size(), 1); }},
        {"SetFirstPastD", kSingle, Set(AreaD, "10000", 1, B({1, 0})), 0, kNoFrame, {}},
        {"SetNegativeText", kSingle, Set(AreaD, "-1", 2, B({1, 0, 2, 0})), 0, kNoFrame, {}},
        {"SetHugeText", kSingle, Set(AreaD, "4294967296", 1, B({1, 0})), 0, kNoFrame, {}},
        {"SetCountZero", kSingle, Set(AreaD, "0", 0, B({1, 0})), 0, kNoFrame, {}},
        {"SetCountNegative", kSingle, Set(AreaD, "0", -1, B({1, 0})), 0, kNoFrame, {}},
        {"SetCountMaxNearTheEnd", kSingle, Set(AreaD, "9998", INT32_MAX, B({1, 0, 2, 0})), 1,
         ":0110A70E0002040001000231", {{AreaD, 9998, 10000}}, ElementIs(AreaD, 9999, 2)},
        {"SetCountMaxQueuesTheWholeArea", kSingle, Set(AreaD, "0", INT32_MAX, {}), 625,
         ":01101000001020"
         "0000000000000000000000000000000000000000000000000000000000000000AF",
         {{AreaD, 0, 16}}, ElementIs(AreaD, 0, 0)},
        {"SetAreaMinusOne", kSingle, Set(-1, "0", 1, B({1, 0})), 0, kNoFrame, {}},
        {"SetAreaTen", kSingle, Set(10, "0", 1, B({1, 0})), 0, kNoFrame, {}},
        {"SetInputsQueued", kSingle, Set(AreaX, "0", 1, B({1})), 0, kNoFrame, {}},
        {"SetLastM", kSingle, Set(AreaM, "4095", 1, B({1})), 1, ":0105B9FFFF0043",
         {{AreaM, 4095, 4096}}, ElementIs(AreaM, 4095, 1)},
        {"SetPastLastM", kSingle, Set(AreaM, "4095", 2, B({1, 1})), 1, ":0105B9FFFF0043",
         {{AreaM, 4095, 4096}}, [](Env &e) { EXPECT_EQ(dvp::Access(e.d).WriteList().size(), 1); }},
        {"SetFirstPastM", kSingle, Set(AreaM, "4096", 1, B({1})), 0, kNoFrame, {}},
        {"SetLastY", kSingle, Set(AreaY, "377", 1, B({1})), 1, ":010505FFFF00F7",
         {{AreaY, 255, 256}}, ElementIs(AreaY, 255, 1)},
        {"SetFirstPastY", kSingle, Set(AreaY, "400", 1, B({1})), 0, kNoFrame, {}},
        {"SetLastCounter", kSingle, Set(AreaCDword, "255", 2, B({0x40, 0xE2, 0x01, 0x00})), 1,
         ":01100EFF0002040001E240B9", {{AreaCDword, 55, 56}}, ElementIs(AreaCDword, 55, 123456)},
        {"SetPastLastCounter", kSingle,
         Set(AreaCDword, "255", 4, B({0x40, 0xE2, 0x01, 0x00, 1, 2, 3, 4})), 1,
         ":01100EFF0002040001E240B9", {{AreaCDword, 55, 56}}},
        {"SetFirstPastCounter", kSingle, Set(AreaCDword, "256", 2, B({1, 0, 0, 0})), 0, kNoFrame, {}},
        {"SetC311", kSingle, Set(AreaCDword, "311", 2, B({1, 0, 0, 0})), 0, kNoFrame, {}},
        {"SetCounterBelowC200", kSingle, Set(AreaCDword, "199", 2, B({1, 0, 0, 0})), 0, kNoFrame, {}},
        {"SetCounterOneHalf", kSingle, Set(AreaCDword, "200", 1, B({1, 0, 0, 0})), 0, kNoFrame, {}},
        {"SetStation0IsABroadcast", kMulti, Set(AreaD, "0", 1, B({1, 0}), 0), 1, ":000610000001E9",
         {}, [](Env &e) { EXPECT_EQ(dvp::Access(e.d).Frames().first().replyLength, 0); }},
        {"SetStation255", kMulti, Set(AreaD, "0", 1, B({1, 0}), 255), 1, ":FF0610000001EA", {}},
        {"SetStation256SendsNothing", kMulti, Set(AreaD, "0", 1, B({1, 0}), 256), 1, kNoFrame, {}},
        {"SetDefaultStation256SendsNothing", Station(256), Set(AreaD, "0", 1, B({1, 0})), 1,
         kNoFrame, {{AreaD, 0, 1}}},
        {"SetMaxPerRequestZero", Max(0), Set(AreaD, "0", 3, B({1, 0, 2, 0, 3, 0})), 3,
         ":010610000001E8", {{AreaD, 0, 1}}},
        {"SetMaxPerRequestNegative", Max(-7), Set(AreaD, "0", 3, B({1, 0, 2, 0, 3, 0})), 3,
         ":010610000001E8", {{AreaD, 0, 1}}},
        {"SetMaxPerRequestHuge", Max(INT32_MAX), Set(AreaD, "0", 200, {}), 2, kAnyFrame,
         {{AreaD, 0, 127}}, [](Env &e) {
             // 200 words are split into 127 and 73. Both jobs are still listed although the first
             // has been sent, because a job stays at the head until its reply is in. Only the
             // first 127 elements may have changed, since the second request is not built yet.
             ASSERT_EQ(dvp::Access(e.d).WriteList().size(), 2);
             EXPECT_EQ(dvp::Access(e.d).WriteList()[0].count, 127);
             EXPECT_EQ(dvp::Access(e.d).WriteList()[1].count, 73);
         }},
        {"SetBeforeSetComInfo", kUnbound, Set(AreaD, "0", 1, B({1, 0})), 0, kNoLoop, {}},

        // SetRegisterData, local copy only.
        {"SetLocalPastLastD", kLocal, Set(AreaD, "9999", 2, B({0x34, 0x12, 0x78, 0x56})), 1,
         kNoFrame, {{AreaD, 9999, 10000}}, ElementIs(AreaD, 9999, 0x1234)},
        {"SetLocalFirstPastD", kLocal, Set(AreaD, "10000", 1, B({1, 0})), 1, kNoFrame, {}},
        {"SetLocalCountMax", kLocal, Set(AreaD, "9999", INT32_MAX, B({0x34, 0x12})), 1, kNoFrame,
         {{AreaD, 9999, 10000}}, ElementIs(AreaD, 9999, 0x1234)},
        {"SetLocalCountNegative", kLocal, Set(AreaD, "0", -1, B({1, 0})), 1, kNoFrame, {}},
        {"SetLocalPastLastX", kLocal, Set(AreaX, "377", 2, B({1, 1})), 1, kNoFrame,
         {{AreaX, 255, 256}}, ElementIs(AreaX, 255, 1)},
        {"SetLocalPastLastCounter", kLocal, Set(AreaCDword, "255", 4, B({1, 0, 0, 0, 2, 0, 0, 0})),
         1, kNoFrame, {{AreaCDword, 55, 56}}, ElementIs(AreaCDword, 55, 1)},
        {"SetLocalC256StoresNothing", kLocal, Set(AreaCDword, "256", 2, B({1, 0, 0, 0})), 1,
         kNoFrame, {}},
        {"SetLocalAreaTen", kLocal, Set(10, "0", 1, B({1, 0})), 1, kNoFrame, {}},
        {"SetLocalAreaMinusOne", kLocal, Set(-1, "0", 1, B({1, 0})), 1, kNoFrame, {}},

        // AddListOnceReadVar: blocks clipped to the area, cut to the limit.
        {"OnceLastD", kSingle, Once(AreaD, "9999", 1), 1, ":0103A70F000145", {}},
        {"OncePastLastD", kSingle, Once(AreaD, "9999", 2), 1, ":0103A70F000145", {}},
        {"OnceFirstPastD", kSingle, Once(AreaD, "10000", 1), 0, kNoFrame, {}},
        {"OnceNegativeText", kSingle, Once(AreaD, "-1", 5), 0, kNoFrame, {}},
        {"OnceHugeText", kSingle, Once(AreaD, "2147483648", 1), 0, kNoFrame, {}},
        {"OnceCountZero", kSingle, Once(AreaD, "0", 0), 0, kNoFrame, {}},
        {"OnceCountNegative", kSingle, Once(AreaD, "0", -1), 0, kNoFrame, {}},
        {"OnceCountMax", kSingle, Once(AreaD, "0", INT32_MAX), 625, ":010310000010DC", {}},
        {"OnceMaxPerRequestZero", Max(0), Once(AreaD, "0", 3), 3, ":010310000001EB", {}},
        {"OnceMaxPerRequestNegative", Max(-5), Once(AreaD, "0", 3), 3, ":010310000001EB", {}},
        {"OnceMaxPerRequestOneCounters", Max(1), Once(AreaCDword, "200", 4), 2, ":01030EC8000125",
         {}},
        {"OnceMaxPerRequestHuge", Max(INT32_MAX), Once(AreaD, "0", 200), 2, ":01031000007F6D", {}},
        {"OncePastLastM", kSingle, Once(AreaM, "4095", 2), 1, ":0101B9F8000845", {}},
        {"OnceLastX", kSingle, Once(AreaX, "377", 1), 1, ":010204F80008F9", {}},
        {"OncePastLastCounter", kSingle, Once(AreaCDword, "255", 4), 1, ":01030EFF0001EE", {}},
        {"OnceC256", kSingle, Once(AreaCDword, "256", 2), 0, kNoFrame, {}},
        {"OnceAreaMinusOne", kSingle, Once(-1, "0", 1), 0, kNoFrame, {}},
        {"OnceAreaTen", kSingle, Once(10, "0", 1), 0, kNoFrame, {}},
        {"OnceStation0", Station(0), Once(AreaD, "0", 1), 1, kNoFrame, {}, OneCallback(2)},
        {"OnceStation255Multi", kMulti, Once(AreaD, "0", 1, 255), 1, ":FF0310000001ED", {}},
        {"OnceStation256Multi", kMulti, Once(AreaD, "0", 1, 256), 1, kNoFrame, {}, OneCallback(2)},
        {"OnceReadyMadePastTheEnd", kSingle,
         [](Env &e) -> int64_t {
             // With 1 as second argument the record is taken as it is, so D9999 with count 2 is
             // not clipped. It is queued, hence the result 1, then refused when the loop tries to
             // build it, and the client is told with status 2.
             PlcVar v = Job(AreaD, 9999, 2, 1, {}, 0);
             return e.d.AddListOnceReadVar(&v, 1);
         },
         1, kNoFrame, {}, OneCallback(2)},
        {"OnceReadyMadeNegativeAddress", kSingle,
         [](Env &e) -> int64_t {
             // A negative address can only arrive in a ready-made record; the text "-1" is turned
             // down earlier with result 0, as in OnceNegativeText.
             PlcVar v = Job(AreaD, -1, 1, 1, {}, 0);
             return e.d.AddListOnceReadVar(&v, 1);
         },
         1, kNoFrame, {}, OneCallback(2)},
        {"OnceNullRecord", kSingle, [](Env &e) -> int64_t { return e.d.AddListOnceReadVar(nullptr, 0); },
         0, kNoFrame, {}},
        {"OnceNullRecordDirect", kSingle,
         [](Env &e) -> int64_t { return e.d.AddListOnceReadVar(nullptr, 1); }, 0, kNoFrame, {}},
        {"OnceBeforeSetComInfo", kUnbound, Once(AreaD, "0", 1), 0, kNoLoop, {},
         [](Env &e) { EXPECT_TRUE(dvp::Access(e.d).OnceReadList().isEmpty()); }},

        // AddListWriteVar: complete jobs; one that no builder serves leaves the list unsent.
        {"WriteLastD", kSingle, Write(Job(AreaD, 9999, 1, 1, B({0x34, 0x12}))), 1,
         ":0106A70F1234FD", {{AreaD, 9999, 10000}}},
        {"WritePastLastD", kSingle, Write(Job(AreaD, 9999, 2, 1, B({0x34, 0x12, 0x78, 0x56}))), 1,
         kNoFrame, {{AreaD, 9999, 10000}}},
        {"WriteNegativeAddress", kSingle, Write(Job(AreaD, -1, 2, 1, B({1, 0, 2, 0}))), 1, kNoFrame,
         {{AreaD, 0, 1}}},
        {"WriteCountMax", kSingle, Write(Job(AreaD, 0, INT32_MAX, 1, B({1, 0, 2, 0}))), 1, kNoFrame,
         {{AreaD, 0, 2}}},
        {"WriteCountNegative", kSingle, Write(Job(AreaD, 0, -1, 1, B({1, 0}))), 1, kNoFrame, {}},
        {"WriteCountZero", kSingle, Write(Job(AreaD, 0, 0, 1, {})), 1, kAnyFrame, {}},
        {"WriteAreaMinusOne", kSingle, Write(Job(-1, 0, 1, 1, B({1, 0}))), 1, kNoFrame, {}},
        {"WriteAreaTen", kSingle, Write(Job(10, 0, 1, 1, B({1, 0}))), 1, kNoFrame, {}},
        {"WriteInputsReachOnlyTheImage", kSingle, Write(Job(AreaX, 255, 1, 1, B({1}))), 1,
         kNoFrame, {{AreaX, 255, 256}}, ElementIs(AreaX, 255, 1)},
        {"WriteCoilPastLastM", kSingle, Write(Job(AreaM, 4096, 1, 1, B({1}))), 1, kNoFrame, {}},
        {"WriteLastCoil", kSingle, Write(Job(AreaM, 4095, 1, 1, B({1}))), 1, ":0105B9FFFF0043",
         {{AreaM, 4095, 4096}}},
        {"WriteCounterPastTheEnd", kSingle, Write(Job(AreaCDword, 55, 4, 1, B({1, 0, 0, 0, 2, 0, 0, 0}))),
         1, kNoFrame, {{AreaCDword, 55, 56}}},
        {"WriteC256", kSingle, Write(Job(AreaCDword, 56, 2, 1, B({1, 0, 0, 0}))), 1, kNoFrame, {}},
        {"WriteStation0", kSingle, Write(Job(AreaD, 0, 1, 0, B({1, 0}))), 1, ":000610000001E9",
         {{AreaD, 0, 1}}, [](Env &e) { EXPECT_EQ(dvp::Access(e.d).Frames().first().replyLength, 0); }},
        {"WriteStation255", kSingle, Write(Job(AreaD, 0, 1, 255, B({1, 0}))), 1, ":FF0610000001EA",
         {{AreaD, 0, 1}}},
        {"WriteStation256", kSingle, Write(Job(AreaD, 0, 1, 256, B({1, 0}))), 1, kNoFrame,
         {{AreaD, 0, 1}}},
        {"WriteStationNegative", kSingle, Write(Job(AreaD, 0, 1, -1, B({1, 0}))), 1, kNoFrame,
         {{AreaD, 0, 1}}},
        {"WriteDirectNegative", kSingle, Write(Job(AreaD, 0, 1, 1, B({1, 0})), -1), 1,
         ":010610000001E8", {{AreaD, 0, 1}}},
        {"WriteNullRecord", kSingle, [](Env &e) -> int64_t { return e.d.AddListWriteVar(nullptr, 0); },
         0, kNoFrame, {}},
        {"WriteBeforeSetComInfo", kUnbound, Write(Job(AreaD, 0, 1, 1, B({1, 0}))), 1, kNoLoop, {}},

        // AddListReadVar: ready-made cyclic reads; one that cannot be served leaves the list.
        {"ReadLastD", kSingle, Read(Job(AreaD, 9999, 1)), 1, ":0103A70F000145", {}},
        {"ReadPastLastD", kSingle, Read(Job(AreaD, 9999, 2)), 1, kNoFrame, {}},
        {"ReadNegativeAddress", kSingle, Read(Job(AreaD, -1, 1)), 1, kNoFrame, {}},
        {"ReadCountMax", kSingle, Read(Job(AreaD, 0, INT32_MAX)), 1, kNoFrame, {}},
        {"ReadStation0", kSingle, Read(Job(AreaD, 0, 1, 0)), 1, kNoFrame, {}},
        {"ReadStation256", kSingle, Read(Job(AreaD, 0, 1, 256)), 1, kNoFrame, {}},
        {"ReadAreaTen", kSingle, Read(Job(10, 0, 1)), 1, kNoFrame, {}},
        {"ReadBitsPastLastM", kSingle, Read(Job(AreaM, 4088, 2)), 1, kNoFrame, {}},
        {"ReadNullRecord", kSingle, [](Env &e) -> int64_t { return e.d.AddListReadVar(nullptr); }, 0,
         kNoFrame, {}},

        // ReCreatReadVarList.
        {"RebuildNullList", kSingle, [](Env &e) -> int64_t { return e.d.ReCreatReadVarList(nullptr); },
         0, kNoFrame, {}},
        {"RebuildEmptyList", kSingle, Rebuild({}), 0, kNoFrame, {}},
        {"RebuildPastLastD", kSingle, Rebuild({{AreaD, 1, "9999", 2}}), 0, ":0103A70F000145", {},
         [](Env &e) { EXPECT_EQ(dvp::Access(e.d).ReadList().size(), 1); }},
        {"RebuildFirstPastD", kSingle, Rebuild({{AreaD, 1, "10000", 1}}), 0, kNoFrame, {}},
        {"RebuildNegativeText", kSingle, Rebuild({{AreaD, 1, "-3", 5}}), 0, kNoFrame, {}},
        {"RebuildCountMax", kSingle, Rebuild({{AreaD, 1, "0", INT32_MAX}}), 0, ":010310000010DC", {},
         [](Env &e) { EXPECT_EQ(dvp::Access(e.d).ReadList().size(), 625); }},
        {"RebuildCountZeroAndNegative", kSingle,
         Rebuild({{AreaD, 1, "0", 0}, {AreaD, 1, "5", -1}, {AreaM, 1, "0", INT32_MIN}}), 0, kNoFrame,
         {}},
        {"RebuildAreaTenAnd255", kSingle, Rebuild({{10, 1, "0", 1}, {255, 1, "0", 1}}), 0, kNoFrame,
         {}},
        {"RebuildMaxPerRequestZero", Max(0), Rebuild({{AreaD, 1, "0", 3}}), 0, ":010310000001EB", {},
         [](Env &e) { EXPECT_EQ(dvp::Access(e.d).ReadList().size(), 3); }},
        {"RebuildMaxPerRequestNegative", Max(-1), Rebuild({{AreaD, 1, "0", 3}}), 0,
         ":010310000001EB", {}, [](Env &e) { EXPECT_EQ(dvp::Access(e.d).ReadList().size(), 3); }},
        {"RebuildMaxPerRequestOneCounters", Max(1), Rebuild({{AreaCDword, 1, "200", 2}}), 0,
         ":01030EC8000125", {}, [](Env &e) { EXPECT_EQ(dvp::Access(e.d).ReadList().size(), 2); }},
        {"RebuildMaxPerRequestHuge", Max(INT32_MAX), Rebuild({{AreaD, 1, "0", 200}}), 0,
         ":01031000007F6D", {}, [](Env &e) { EXPECT_EQ(dvp::Access(e.d).ReadList().size(), 2); }},
        {"RebuildPastLastM", kSingle, Rebuild({{AreaM, 1, "4095", 2}}), 0, ":0101B9F8000845", {}},
        {"RebuildPastLastCounter", kSingle, Rebuild({{AreaCDword, 1, "255", 3}}), 0,
         ":01030EFF0001EE", {}},
        {"RebuildC256AndC311", kSingle,
         Rebuild({{AreaCDword, 1, "256", 1}, {AreaCDword, 1, "311", 1}}), 0, kNoFrame, {},
         [](Env &e) { EXPECT_TRUE(dvp::Access(e.d).ReadList().isEmpty()); }},
        {"RebuildStation0Multi", kMulti, Rebuild({{AreaD, 0, "0", 1}}), kAnyResult, kNoFrame, {}},
        {"RebuildStation255Multi", kMulti, Rebuild({{AreaD, 255, "0", 1}}), 1, ":FF0310000001ED", {}},
        {"RebuildBeforeSetComInfo", kUnbound, Rebuild({{AreaD, 1, "0", 1}}), 0, kNoLoop, {},
         [](Env &e) { EXPECT_TRUE(dvp::Access(e.d).ReadList().isEmpty()); }},

        // ComCommunication and DataCom (retryLimit 1: one retry, then the give-up code).
        {"DataComWithNothingInFlight", kSingle,
         [](Env &e) -> int64_t {
             // A well-formed reply, so the only reason to refuse it is that no request is waiting
             // for one.
             QByteArray r(":0103020102F7\r\n");
             return e.d.DataCom(&r, r.size()) ? 1 : 0;
         },
         0, kNoFrame, {}},
        {"DataComNullReplyCountsAsEmpty", kSingle, Reply([](Env &e) {
             // The first bad reply uses up the single retry and the second makes the driver give
             // up and return the record. The length of 15 must not lead to a read through the null
             // pointer.
             e.d.DataCom(nullptr, 15);
             return e.d.DataCom(nullptr, 15);
         }),
         45, kNoFrame, {}, OneCallback(2)},
        {"DataComLengthMax", kSingle, Reply([](Env &e) {
             // The text itself is a valid reply; only the length is wrong, so the code 75 comes
             // from the length alone and not from the contents.
             QByteArray r(":0103020102F7\r\n");
             e.d.DataCom(&r, INT32_MAX);
             return e.d.DataCom(&r, INT32_MAX);
         }),
         75, kNoFrame, {}, OneCallback(2)},
        {"DataComLengthNegative", kSingle, Reply([](Env &e) {
             // INT32_MIN is tried as well as -15 because it has no positive counterpart: code that
             // negates the length to check it would overflow.
             QByteArray r(":0103020102F7\r\n");
             e.d.DataCom(&r, -15);
             return e.d.DataCom(&r, INT32_MIN);
         }),
         75, kNoFrame, {}, OneCallback(2)},
        {"DataComLengthPastTheBuffer", kSingle, Reply([](Env &e) {
             // The buffer holds 9 characters while the length claims 15, so the length must be
             // checked against the buffer before the text is read.
             QByteArray r(":01030201");
             e.d.DataCom(&r, 15);
             return e.d.DataCom(&r, 15);
         }),
         15, kNoFrame, {}, OneCallback(2)},
        {"DataComGoodReply", kSingle, Reply([](Env &e) {
             // The reply to the read of D0 carries the data bytes 01 02, high byte first, which
             // makes the value 0x0102. The code is 1, and D0 is the one element that may change.
             QByteArray r(":0103020102F7\r\n");
             return e.d.DataCom(&r, r.size());
         }),
         1, kNoFrame, {{AreaD, 0, 1}},
         [](Env &e) {
             EXPECT_EQ(Element(e.d, AreaD, 0), 0x0102);
             OneCallback(1)(e);
         }},
        {"ComCommunicationBeforeSetComInfo", kUnbound,
         [](Env &e) -> int64_t {
             // Even with a cyclic read handed over first, no request may go out without settings.
             // The two parts of the result are weighted 1 and 2, so a failure tells which of the
             // two calls returned something.
             PlcVar v = Job(AreaD, 0, 1, 1, {}, 0);
             e.d.AddListReadVar(&v);
             QByteArray r;
             return (e.d.ComCommunication() ? 1 : 0) + (e.d.DataCom(&r, 0) ? 2 : 0);
         },
         0, kNoLoop, {}},
        {"SetComInfoNull", kUnbound,
         [](Env &e) -> int64_t {
             // Passing null must leave the driver as if SetComInfo had not been called. Each term
             // of the sum has to be 0 for the total to be 0, as the results are counts or flags.
             e.d.SetComInfo(nullptr);
             QByteArray values;
             return e.d.SetRegisterData(QString(), AreaD, QStringLiteral("0"), 1, B({1, 0}), 1, 0, 0)
                 + e.d.GetRegisterData(QString(), AreaD, QStringLiteral("0"), 1, values, 1)
                 + (e.d.ComCommunication() ? 1 : 0);
         },
         0, kNoLoop, {}},
        {"CallbackNullIsNotCalled", Station(0),
         [](Env &e) -> int64_t {
             // Replaces the recorder that the test body registered. The read for station 0 is then
             // refused, which in OnceStation0 leads to a call back with status 2; here nothing may
             // be recorded and the null pointer must not be called.
             e.d.RegistCallBackFuncIntf(nullptr, -1);
             return Once(AreaD, "0", 1)(e);
         },
         1, kNoFrame, {}, [](Env &e) { EXPECT_TRUE(e.callbacks.empty()); }},
        {"QueryFinishFlag", kUnbound, [](Env &e) -> int64_t { return e.d.QueryFinishFlag(); }, 1,
         kNoLoop, {}},
    };
    return cases;
}

class EdgeTable : public ::testing::TestWithParam<EdgeCase> {};

// Runs one row: set up, call, one turn of the loop, then the checks. The order is part of the
// test, since written values reach the image only when the loop builds the request.
TEST_P(EdgeTable, ResultFrameAndSentinels)
{
    const EdgeCase &c = GetParam();
    auto env = std::make_unique<Env>();
    // Set before the recorder is registered, so that no call back can find it null.
    g_env = env.get();
    Delta_DVP_Series &d = env->d;
    ComInfo &info = env->info;
    info.maxPerRequest = c.settings.maxPerRequest;
    info.defaultStation = c.settings.defaultStation;
    // The DataCom cases count on this: the first bad reply is forgiven and the second ends the
    // request.
    info.retryLimit = 1;
    info.multiStation = c.settings.multiStation;
    info.localNode = 0;
    info.writeMode = c.settings.writeMode;
    info.callBackTag = 77;
    // Unbound cases still get the call back and the flash registers below, so only the settings
    // are lacking.
    if (c.settings.bind)
        d.SetComInfo(&info);
    d.RegistCallBackFuncIntf(RecordCallback, 0);
    d.FlashLocalRegister(7, 8, 9);
    // Filled last, so that nothing the set-up writes into the image can show up as a change made
    // by the call.
    FillSentinels(d);

    const int64_t result = c.call(*env);
    if (c.result != kAnyResult) {
        EXPECT_EQ(result, c.result);
    }

    if (c.frame != kNoLoop) {
        // One turn only: a call that queued 625 requests is judged by its first frame, and the
        // rest by its result or its check.
        SendFrame *f = d.ComCommunication();
        // A kAnyFrame case that sends nothing is held to the same rule as a kNoFrame case: all
        // three lists must be empty. A job that can never be sent but stays at the head would keep
        // the ones behind it waiting for ever.
        if (c.frame == kNoFrame || (c.frame == kAnyFrame && !f)) {
            EXPECT_EQ(f, nullptr) << (f ? f->request.constData() : "");
            // Nothing that could be served is left behind, so nothing blocks a list.
            EXPECT_TRUE(dvp::Access(d).WriteList().isEmpty());
            EXPECT_TRUE(dvp::Access(d).OnceReadList().isEmpty());
            EXPECT_TRUE(dvp::Access(d).ReadList().isEmpty());
        } else {
            ASSERT_NE(f, nullptr);
            // The length counts the CR LF, which the frames in the table leave out.
            EXPECT_EQ(f->requestLength, f->request.size());
            if (c.frame != kAnyFrame) {
                EXPECT_EQ(f->request, QByteArray(c.frame) + "\r\n");
            } else {
                EXPECT_TRUE(f->request.startsWith(':') && f->request.endsWith("\r\n"));
            }
        }
    }
    // Has to come after the loop: before it, a queued write has not touched the image yet, and an
    // overrun made while building the request would be missed.
    ExpectSentinels(d, c.touches);
    if (c.check)
        c.check(*env);
    // Cleared while env still exists; the recorder would otherwise follow a dangling pointer.
    g_env = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Exports, EdgeTable, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<EdgeCase> &i) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and wants them unique, which binds the names in the table.
                             return std::string(i.param.name);
                         });

// The same edges through the loaded library, as a host reaches them: first before SetComInfo
// (the library's own driver has no settings yet), then bound. The library's image is only
// visible through the exports, so a register next to the D area (T0) is the sentinel.
TEST(EdgeLibrary, ExportsRefuseOrClipAsTheirOwnDriverDoes)
{
    // DVP_DRIVER_PATH comes from the build and must be a string literal, as QStringLiteral needs
    // one.
    QLibrary lib(QStringLiteral(DVP_DRIVER_PATH));
    ASSERT_TRUE(lib.load()) << qPrintable(lib.errorString());
    // Reports a missing export without stopping, so that one run lists them all. The assertion
    // after the last resolve then ends the test before a null pointer could be called.
    auto resolve = [&](const char *name) {
        QFunctionPointer f = lib.resolve(name);
        EXPECT_NE(f, nullptr) << name;
        return f;
    };
    // Nothing checks these casts: each signature must match its export exactly, and a change to an
    // export has to be repeated here.
    auto setComInfo = reinterpret_cast<void (*)(ComInfo *)>(resolve("SetComInfo"));
    auto regist =
        reinterpret_cast<void (*)(CallBackFunc, int32_t)>(resolve("RegistCallBackFuncIntf"));
    auto flash =
        reinterpret_cast<void (*)(int32_t, int32_t, int32_t)>(resolve("FlashLocalRegister"));
    auto query = reinterpret_cast<int32_t (*)()>(resolve("QueryFinishFlag"));
    auto comm = reinterpret_cast<SendFrame *(*)()>(resolve("ComCommunication"));
    auto dataCom = reinterpret_cast<PlcVar *(*)(QByteArray *, int32_t)>(resolve("DataCom"));
    auto addRead = reinterpret_cast<int32_t (*)(PlcVar *)>(resolve("AddListReadVar"));
    auto addWrite = reinterpret_cast<int32_t (*)(PlcVar *, int32_t)>(resolve("AddListWriteVar"));
    auto addOnce = reinterpret_cast<int32_t (*)(PlcVar *, int32_t)>(resolve("AddListOnceReadVar"));
    auto change =
        reinterpret_cast<int32_t (*)(int32_t, const QString &)>(resolve("PLCAddressChangeIntef"));
    auto rebuild = reinterpret_cast<int32_t (*)(QList<VarDef *> *)>(resolve("ReCreatReadVarList"));
    auto set = reinterpret_cast<int32_t (*)(const QString &, int32_t, const QString &, int32_t,
                                            const QByteArray &, int32_t, int32_t, int32_t)>(
        resolve("SetRegisterData"));
    auto get = reinterpret_cast<int32_t (*)(const QString &, int32_t, const QString &, int32_t,
                                            QByteArray &, int32_t)>(resolve("GetRegisterData"));
    ASSERT_FALSE(::testing::Test::HasFailure());

    const QString h = QStringLiteral("h");
    QByteArray values(4, '\xEE');
    // The record is used again further down with another text and count. Its address stays 0
    // throughout; with 0 as second argument of addOnce the text decides what is read.
    PlcVar once = Job(AreaD, 0, 1, 1, {}, 0);
    once.addressText = QStringLiteral("0");
    VarDef def;
    def.areaType = AreaD;
    def.addressText = QStringLiteral("0");
    def.count = 1;
    QList<VarDef *> defs{&def};

    // Before SetComInfo, and after SetComInfo(nullptr): everything that needs settings refuses.
    for (int round = 0; round < 2; ++round) {
        // Names the round in each failure, since the same lines run twice.
        SCOPED_TRACE(round == 0 ? "before SetComInfo" : "after SetComInfo(nullptr)");
        if (round == 1)
            setComInfo(nullptr);
        EXPECT_EQ(query(), 1);
        EXPECT_EQ(comm(), nullptr);
        EXPECT_EQ(dataCom(nullptr, 17), nullptr);
        EXPECT_EQ(addOnce(&once, 0), 0);
        EXPECT_EQ(rebuild(&defs), 0);
        EXPECT_EQ(set(h, AreaD, QStringLiteral("0"), 1, B({1, 0}), 1, 0, 0), 0);
        EXPECT_EQ(get(h, AreaD, QStringLiteral("0"), 1, values, 1), 0);
        // Four EE bytes show that a refused read leaves the caller's buffer alone.
        EXPECT_EQ(values, QByteArray(4, '\xEE'));
        EXPECT_EQ(addRead(nullptr), 0);
        EXPECT_EQ(addWrite(nullptr, 0), 0);
        EXPECT_EQ(addOnce(nullptr, 1), 0);
        EXPECT_EQ(rebuild(nullptr), 0);
    }

    // The conversion export at its edges.
    struct Conversion {
        // For X and Y the text is BYTE.BIT, both decimal: "1.7" is 1 * 8 + 7 = 15 and "10." is 80.
        // A text without a dot gives -1, unlike the octal texts the other exports take. Counters
        // have 200 subtracted, so "311" is 111 and "199" is -1. Nothing is clipped to the area
        // ("37.7" is 303); only a result that does not fit 32 bits gives -1. Unknown areas are
        // read as plain numbers.
        int32_t area;
        const char *text;
        int32_t index;
    } conversions[] = {
        {AreaX, "1.7", 15},
        {AreaX, "17", -1},
        {AreaY, ".5", 5},
        {AreaY, "10.", 80},
        {AreaX, "37.7", 303},
        {AreaX, "2147483647.7", -1},
        {AreaX, "a.1", -1},
        {AreaD, "9999", 9999},
        {AreaD, "10000", 10000},
        {AreaD, "-1", -1},
        {AreaD, "", -1},
        {AreaD, "99999999999", -1},
        {AreaD, "M100", -1},
        {AreaCDword, "311", 111},
        {AreaCDword, "199", -1},
        {AreaCDword, "2147483647", 2147483447},
        {-1, "5", 5},
        {10, "5", 5},
        {INT32_MIN, "7", 7},
    };
    for (const Conversion &c : conversions)
        EXPECT_EQ(change(c.area, QString::fromLatin1(c.text)), c.index) << c.area << " " << c.text;

    ComInfo info{};
    // Not zero, so that the two checks after setComInfo can see it clear both fields.
    info.hostStateA = 5;
    info.hostStateB = 6;
    // Counts as 1, so every request below covers one register.
    info.maxPerRequest = 0;
    info.defaultStation = 1;
    info.retryLimit = 0;
    info.callBackTag = 77;
    setComInfo(&info);
    EXPECT_EQ(info.hostStateA, 0);
    EXPECT_EQ(info.hostStateB, 0);
    // Extreme arguments with no result to check; the calls just have to return and leave the later
    // steps working.
    regist(nullptr, INT32_MIN);
    flash(INT32_MIN, -1, INT32_MAX);

    // T0 sits right after D9999 in the image: a D write past the end must not reach it.
    EXPECT_EQ(set(h, AreaTWord, QStringLiteral("0"), 1, B({0x21, 0x43}), 1, 0, 0), 1);
    EXPECT_EQ(set(h, AreaD, QStringLiteral("9998"), 1, B({0x01, 0x00}), INT32_MAX, 0, 0), 1);
    // Only the first word fits, in D9999; 3 and 4 would land in T0 and beyond. T0 was set to
    // 0x4321 just before and is read back below.
    EXPECT_EQ(set(h, AreaD, QStringLiteral("9999"), 1, B({0x02, 0x00, 0x03, 0x00, 0x04, 0x00}),
                  INT32_MAX, 0, 0),
              1);
    values = QByteArray(8, '\xEE');
    EXPECT_EQ(get(h, AreaD, QStringLiteral("9998"), 1, values, 4), 1);
    // D9998 is 1 and D9999 is 2, low byte first. The two registers past the end read as zeros,
    // written over the EE filling.
    EXPECT_EQ(values.toHex(), QByteArray("0100020000000000"));
    // Emptied because GetRegisterData keeps a longer buffer at its length, and the comparison is
    // with two bytes only.
    values.clear();
    EXPECT_EQ(get(h, AreaTWord, QStringLiteral("0"), 1, values, 1), 1);
    EXPECT_EQ(values.toHex(), QByteArray("2143"));

    // A one-shot read past the end, served and answered through the library (maxPerRequest 0
    // counts as 1, so D9999 goes alone).
    once.addressText = QStringLiteral("9999");
    // Clipped from five registers to the one that exists, hence a single request.
    once.count = 5;
    EXPECT_EQ(addOnce(&once, 0), 1);
    SendFrame *f = comm();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->request, QByteArray(":0103A70F000145\r\n"));
    QByteArray reply(":0103020102F7\r\n");
    PlcVar *done = dataCom(&reply, reply.size());
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->resultCode, 1);
    values.clear();
    EXPECT_EQ(get(h, AreaD, QStringLiteral("9999"), 1, values, 1), 1);
    // The wire has the high byte first (01 02), the caller's buffer the low byte first (02 01).
    EXPECT_EQ(values.toHex(), QByteArray("0201"));

    // A rebuild with maxPerRequest 0, and a ready-made read past the end that the loop drops.
    PlcVar bad = Job(AreaD, 9999, 2, 1, {}, 0);
    def.count = 2;
    EXPECT_EQ(rebuild(&defs), 0);
    // The third entry: the rebuild has put D0 and D1 into the list as two separate reads.
    EXPECT_EQ(addRead(&bad), 3);
    f = comm();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->request, QByteArray(":010310000001EB\r\n"));
    reply = ":0103020005F5\r\n";
    // The reply has to be taken in before the loop moves on; the next comm() then asks for D1 at
    // 0x1001.
    ASSERT_NE(dataCom(&reply, reply.size()), nullptr);
    f = comm();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->request, QByteArray(":010310010001EA\r\n"));
    // The library keeps the record's address: unbind it before the record goes.
    QList<VarDef *> none;
    EXPECT_EQ(rebuild(&none), 0);
    // QLibrary does not unload in its destructor, so the library's driver outlives this function
    // and its local info.
    setComInfo(nullptr);
}

}  // namespace
