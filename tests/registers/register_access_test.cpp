/*
 * Checks how register values enter and leave the driver, through SetRegisterData and
 * GetRegisterData. With writeMode left at 0, a write goes straight into the local store. With
 * writeMode 2 it is cut into jobs on the write list, and the local store changes during the call
 * only while the last reply is marked as failed. The local store is the register image for a
 * single station, or a list of entries per station once multiStation is 1. The fixture owns the
 * settings and the driver, and tests change the settings between calls to move from one path to
 * another.
 */
#include "core/test_access.h"
#include "protocol/area_table.h"
#include "registers/register_access.h"
#include "tests/support/plc_var.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

using namespace dvp;

namespace {

using support::Bytes;

// Gives the bytes 0, 1, 2 and so on, so a slice taken from the wrong offset differs from the
// expected one.
QByteArray Counting(int n)
{
    QByteArray out;
    for (int i = 0; i < n; ++i)
        out.append(char(i));
    return out;
}

class RegisterAccess : public ::testing::Test {
protected:
    void SetUp() override
    {
        // multiStation and writeMode stay 0 here, so a test starts with local stores into the
        // image. The other values are chosen to differ from 0, so that they can be recognised in
        // the queued jobs.
        info.maxPerRequest = 32;
        info.defaultStation = 1;
        info.forwardMode = 2;
        info.localNode = 6;
        driver->SetComInfo(&info);
    }
    // Returns what the driver returns: 0 for a refused write, 1 for a local store, and with
    // writeMode 2 the length of the write list after the call, counting jobs queued earlier. The
    // host text "h" and the client id 21 are fixed so that a test can find them again in the jobs.
    int32_t Set(int32_t area, const char *text, const QByteArray &data, int32_t count,
                int32_t station = 0, int32_t clientKind = 0)
    {
        return driver->SetRegisterData(QStringLiteral("h"), area, QString::fromLatin1(text),
                                       station, data, count, clientKind, 21);
    }
    // The values buffer is both input and output: bytes behind the ones read stay as they were, so
    // a test that needs an exact size clears the buffer first.
    int32_t Get(int32_t area, const char *text, QByteArray &values, int32_t count,
                int32_t station = 0)
    {
        return driver->GetRegisterData(QString(), area, QString::fromLatin1(text), station, values,
                                       count);
    }
    // The driver gets the address of this struct once, and tests change fields afterwards and rely
    // on the driver seeing the change. It is declared before the driver so that it is destroyed
    // after it.
    ComInfo info{};
    std::unique_ptr<Delta_DVP_Series> driver = std::make_unique<Delta_DVP_Series>();
};

TEST_F(RegisterAccess, LocalOnlyRoundTrip)
{
    // Two bytes per register, low byte first: 0x34, 0x12 becomes 0x1234, and 0xFF, 0xFF becomes
    // -1.
    EXPECT_EQ(Set(AreaD, "100", Bytes({0x34, 0x12, 0xFF, 0xFF}), 2), 1);
    EXPECT_EQ(dvp::Access(*driver).Image().d[100], 0x1234);
    EXPECT_EQ(dvp::Access(*driver).Image().d[101], -1);
    QByteArray v;
    EXPECT_EQ(Get(AreaD, "100", v, 2), 1);
    EXPECT_EQ(v, Bytes({0x34, 0x12, 0xFF, 0xFF}));
    EXPECT_TRUE(dvp::Access(*driver).WriteList().isEmpty());  // nothing goes to the PLC

    // Every area, X included; a bit is on only for the value 1.
    EXPECT_EQ(Set(AreaX, "17", Bytes({1, 2, 1}), 3), 1);
    // X addresses are octal: "17" is element 15, which is bit 7 of byte 1. The next value is 2, so
    // element 16 stays off, and element 17 is bit 1 of byte 2.
    EXPECT_EQ(dvp::Access(*driver).Image().x[1], 0x80);
    EXPECT_EQ(dvp::Access(*driver).Image().x[2], 0x02);
    // The 32-bit counters start at C200, so C201 has index 1. The count is in 16-bit halves, so 2
    // means one counter, and its four bytes give 0x0001E240 = 123456.
    EXPECT_EQ(Set(AreaCDword, "201", Bytes({0x40, 0xE2, 0x01, 0x00}), 2), 1);
    EXPECT_EQ(dvp::Access(*driver).Image().cDword[1], 123456);
    EXPECT_EQ(Set(10, "0", Bytes({1}), 1), 1);  // no area: accepted, nothing changes
    EXPECT_EQ(Set(AreaD, "abc", Bytes({1, 1}), 1), 0);
    // C199 lies below the first 32-bit counter, so the address is refused just like text that is
    // no number.
    EXPECT_EQ(Set(AreaCDword, "199", Bytes({1, 1, 1, 1}), 2), 0);
}

// One read: the buffer holds "before" when the call starts and must equal "after" as a whole,
// which also checks its size and any tail.
struct ReadCase {
    const char *name;
    int32_t area;
    const char *text;
    int32_t count;
    QByteArray before;
    QByteArray after;
};

// Y image bytes 0 and 1 hold 0xA8 and 0x05; D9998, D9999 hold 0x0102, 0x0304; C254, C255 (the
// last counter) hold 7 and -1.
TEST_F(RegisterAccess, GetRegisterDataSingleStation)
{
    dvp::Access(*driver).Image().y[0] = 0xA8;  // Y3, Y5, Y7
    dvp::Access(*driver).Image().y[1] = 0x05;  // Y10, Y12 (elements 8, 10)
    dvp::Access(*driver).Image().d[9998] = 0x0102;
    dvp::Access(*driver).Image().d[9999] = 0x0304;
    dvp::Access(*driver).Image().cDword[54] = 7;
    dvp::Access(*driver).Image().cDword[55] = -1;
    // Bits come back one byte each. From Y3, ten bits are elements 3 to 12, of which 3, 5, 7, 8
    // and 10 are on. Y text is octal, so "376" is element 254 and three bits run on to element
    // 256. Counter counts are in halves: 3 halves from C254 hold one whole counter, hence four
    // bytes, and 1 half holds none. An index beyond the area still counts as a successful read of
    // zeros.
    const ReadCase cases[] = {
        {"10 bits from Y3", AreaY, "3", 10, QByteArray(), Bytes({1, 0, 1, 0, 1, 1, 0, 1, 0, 0})},
        {"the tail is kept", AreaY, "3", 2, QByteArray(20, 'z'),
         Bytes({1, 0}) + QByteArray(18, 'z')},
        {"words past the end read 0", AreaD, "9998", 3, QByteArray(), Bytes({2, 1, 4, 3, 0, 0})},
        {"words keep the tail", AreaD, "9999", 2, QByteArray(6, 'z'),
         Bytes({4, 3, 0, 0}) + QByteArray(2, 'z')},
        {"count 3 halves is one counter", AreaCDword, "254", 3, QByteArray(), Bytes({7, 0, 0, 0})},
        {"counters past the end read 0", AreaCDword, "255", 4, QByteArray(),
         Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0})},
        {"C256 is no counter and reads 0", AreaCDword, "256", 2, QByteArray(), Bytes({0, 0, 0, 0})},
        {"one half writes nothing", AreaCDword, "255", 1, Bytes({9}), Bytes({9})},
        {"bits past the end of Y read 0", AreaY, "376", 3, QByteArray(), Bytes({0, 0, 0})},
        {"count 0 writes nothing", AreaD, "0", 0, Bytes({9}), Bytes({9})},
        {"negative count writes nothing", AreaD, "0", -4, Bytes({9}), Bytes({9})},
        {"no area writes nothing", 10, "0", 4, Bytes({9}), Bytes({9})},
        {"an index far outside reads 0", AreaD, "2000000000", 2, QByteArray(), QByteArray(4, 0)},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray v = c.before;
        EXPECT_EQ(Get(c.area, c.text, v, c.count), 1);
        EXPECT_EQ(v, c.after);
    }
    QByteArray v("keep");
    // A read fails only for an address that cannot be parsed for its area: a negative one, or the
    // digit 8 in an octal X address. The buffer must then be left alone.
    EXPECT_EQ(Get(AreaD, "-1", v, 1), 0);
    EXPECT_EQ(Get(AreaX, "8", v, 1), 0);
    EXPECT_EQ(v, QByteArray("keep"));
}

TEST_F(RegisterAccess, HugeCountsAreClippedToTheArea)
{
    QByteArray v;
    EXPECT_EQ(Get(AreaD, "0", v, INT_MAX), 1);
    // The count is cut to the size of the whole area, not to what is left behind the start
    // address. That is why reading from C255 below still yields all 56 counters, 4 bytes each,
    // with zeros after the first.
    EXPECT_EQ(v.size(), 2 * 10000);
    v.clear();
    EXPECT_EQ(Get(AreaCDword, "255", v, INT_MAX), 1);
    EXPECT_EQ(v.size(), 4 * 56);
    v.clear();
    info.multiStation = 1;
    EXPECT_EQ(Get(AreaM, "4000", v, INT_MAX, 1), 1);
    // One byte per bit for all 4096 M bits, although only 96 of them lie at or behind M4000. The
    // others read 0 and get no station entry.
    EXPECT_EQ(v.size(), 4096);
    EXPECT_EQ(dvp::Access(*driver).Stations().size(), 12);  // M4000..M4095 only: 12 groups of 8

    info.multiStation = 0;
    // D9999 is the last register, so the second value in the data has no place to go and is
    // dropped.
    EXPECT_EQ(Set(AreaD, "9999", Bytes({1, 0, 2, 0}), INT_MAX), 1);  // local: stored as far as data
    EXPECT_EQ(dvp::Access(*driver).Image().d[9999], 1);
    info.writeMode = 2;
    // One job per bit: the whole area is more than the write list holds, so none is queued.
    EXPECT_EQ(Set(AreaM, "0", QByteArray(), INT_MAX), 0);
    // Queueing is all or nothing here: 4096 jobs do not fit, and not even the first ones may be
    // left in the list.
    EXPECT_EQ(dvp::Access(*driver).WriteList().size(), 0);
    // 4096 - 3072 = 1024 bits, one job each, and the empty data stands for zeros.
    EXPECT_EQ(Set(AreaM, "3072", QByteArray(), INT_MAX), 1024);  // M3072..M4095 just fit
    EXPECT_EQ(dvp::Access(*driver).WriteList().size(), 1024);
}

TEST_F(RegisterAccess, GetRegisterDataMultiStation)
{
    info.multiStation = 1;
    // writeMode is still 0, so these three writes are stored at once, but under station 3. They
    // make three entries: D100, the group of eight bits from M8, and C200.
    EXPECT_EQ(Set(AreaD, "100", Bytes({0x34, 0x12}), 1, 3), 1);
    EXPECT_EQ(Set(AreaM, "9", Bytes({1}), 1, 3), 1);
    EXPECT_EQ(Set(AreaCDword, "200", Bytes({0x40, 0xE2, 0x01, 0x00}), 2, 3), 1);
    EXPECT_EQ(dvp::Access(*driver).Image().d[100], 0);  // the image is single-station's
    // The entry count is the reference for the rest of the test: a read may add entries, and the
    // checks below tell exactly how many.
    const int stored = dvp::Access(*driver).Stations().size();

    QByteArray v;
    EXPECT_EQ(Get(AreaD, "100", v, 1, 3), 1);
    EXPECT_EQ(v, Bytes({0x34, 0x12}));
    // M9 was written, and M8 shares its entry without ever being written, so it reads 0. The
    // buffer still has two bytes from the read before, just what two bits need.
    EXPECT_EQ(Get(AreaM, "8", v, 2, 3), 1);
    EXPECT_EQ(v, Bytes({0, 1}));
    v.clear();
    EXPECT_EQ(Get(AreaCDword, "200", v, 2, 3), 1);
    EXPECT_EQ(v, Bytes({0x40, 0xE2, 0x01, 0x00}));
    EXPECT_EQ(dvp::Access(*driver).Stations().size(), stored);  // all found

    // A station never read: zeros, and its entries now exist.
    v.clear();
    EXPECT_EQ(Get(AreaD, "100", v, 2, 4), 1);
    EXPECT_EQ(v, QByteArray(4, 0));
    // D100 and D101 of station 4 get one entry each. Station 3's D100 is not taken for them, since
    // the station is part of the key.
    EXPECT_EQ(dvp::Access(*driver).Stations().size(), stored + 2);
    // Elements outside the area read 0 and create nothing.
    v.clear();
    EXPECT_EQ(Get(AreaD, "9999", v, 3, 4), 1);
    EXPECT_EQ(v, QByteArray(6, 0));
    // Of D9999 to D10001 only the first exists, so one entry is added while six bytes come back.
    EXPECT_EQ(dvp::Access(*driver).Stations().size(), stored + 3);
    // An entry left without bytes reads 0.
    dvp::Access(*driver).Stations().at(0).bytes.clear();
    v.clear();
    // Entry 0 is station 3's D100, the first one stored in this test. Its value was 0x1234 until
    // its bytes were cleared.
    EXPECT_EQ(Get(AreaD, "100", v, 1, 3), 1);
    EXPECT_EQ(v, QByteArray(2, 0));
}

TEST_F(RegisterAccess, QueueingCutsWordsIntoBlocks)
{
    info.writeMode = 2;
    // 70 registers at 32 per request give blocks of 32, 32 and 6, so the list holds three jobs.
    EXPECT_EQ(Set(AreaD, "100", Counting(140), 70), 3);
    ASSERT_EQ(dvp::Access(*driver).WriteList().size(), 3);
    // Each block starts 32 registers, and so 64 data bytes, behind the one before: D100, D132,
    // D164 with data from bytes 0, 64 and 128.
    const int32_t address[] = {100, 132, 164}, count[] = {32, 32, 6}, from[] = {0, 64, 128};
    for (int b = 0; b < 3; ++b) {
        const PlcVar &j = dvp::Access(*driver).WriteList().at(b);
        EXPECT_EQ(j.address, address[b]);
        EXPECT_EQ(j.count, count[b]);
        EXPECT_EQ(j.data, Counting(140).mid(from[b], 2 * count[b]));
        EXPECT_EQ(j.direction, 1);
        // The forward flag, owner node and station come from the settings made in SetUp. The
        // station is the default one because multiStation is 0, although the call passed 0.
        EXPECT_EQ(j.forwardFlag, 2);
        EXPECT_EQ(j.ownerNode, 6);
        EXPECT_EQ(j.station, 1);
        EXPECT_EQ(j.clientId, 21);
        EXPECT_EQ(j.hostText, QStringLiteral("h"));
        // The address text stays the one the client passed, even for the blocks starting at D132
        // and D164. Only the numeric address moves.
        EXPECT_EQ(j.addressText, QStringLiteral("100"));
        EXPECT_EQ(j.aux1, 0);
    }
    EXPECT_EQ(dvp::Access(*driver).Image().d[100], 0);  // stored when the request is built, not now
}

// One write into an empty list and the jobs it must leave there. Since the list starts empty, the
// result equals the number of jobs.
struct QueueCase {
    const char *name;
    int32_t maxPerRequest;
    int32_t area;
    const char *text;
    int32_t count;
    QByteArray data;
    int32_t result;
    std::vector<std::vector<int>> jobs;  // address, count, data bytes...
};

TEST_F(RegisterAccess, QueueingJobShapes)
{
    // Counter jobs mix two units: the address is a counter index from C200, while the count is in
    // 16-bit halves. With limit 4 a block holds two counters, so 10 halves from C200 become
    // addresses 0, 2 and 4 with counts 4, 4 and 2. An odd limit of 5 also gives 4, and a limit of
    // 1 is raised to 2, because a counter is never split. Other registers are capped at 127
    // whatever the limit: 300 gives 127 + 127 + 46. Clipping comes before the data is cut, so 224
    // halves shrink to 112, which are all 56 counters.
    const QueueCase cases[] = {
        {"one job per bit",
         32,
         AreaM,
         "10",
         3,
         Bytes({1, 0, 1}),
         3,
         {{10, 1, 1}, {11, 1, 0}, {12, 1, 1}}},
        {"missing bits go out as 0", 32, AreaY, "7", 2, Bytes({1}), 2, {{7, 1, 1}, {8, 1, 0}}},
        {"missing register bytes go out as 0",
         32,
         AreaD,
         "5",
         2,
         Bytes({1, 2, 3}),
         1,
         {{5, 2, 1, 2, 3, 0}}},
        {"maxPerRequest 0 counts as 1",
         0,
         AreaTWord,
         "0",
         2,
         Bytes({1, 2, 3, 4}),
         2,
         {{0, 1, 1, 2}, {1, 1, 3, 4}}},
        {"127 registers at most",
         200,
         AreaD,
         "0",
         300,
         QByteArray(),
         3,
         {{0, 127}, {127, 127}, {254, 46}}},
        {"counters: whole counters per block, each at its own counter",
         4,
         AreaCDword,
         "200",
         10,
         Counting(20),
         3,
         {{0, 4, 0, 1, 2, 3, 4, 5, 6, 7},
          {2, 4, 8, 9, 10, 11, 12, 13, 14, 15},
          {4, 2, 16, 17, 18, 19}}},
        {"counters: an odd limit rounds down to whole counters",
         5,
         AreaCDword,
         "201",
         6,
         Counting(12),
         2,
         {{1, 4, 0, 1, 2, 3, 4, 5, 6, 7}, {3, 2, 8, 9, 10, 11}}},
        {"counters: limit 1 still writes a whole counter",
         1,
         AreaCDword,
         "200",
         4,
         Counting(8),
         2,
         {{0, 2, 0, 1, 2, 3}, {1, 2, 4, 5, 6, 7}}},
        {"counters: the odd last half is dropped",
         32,
         AreaCDword,
         "200",
         5,
         Counting(10),
         1,
         {{0, 4, 0, 1, 2, 3, 4, 5, 6, 7}}},
        {"counters: all 56 in one request, below the cap of 63",
         200,
         AreaCDword,
         "200",
         224,
         QByteArray(),
         1,
         {{0, 112}}},
        {"clipped at the end of D", 32, AreaD, "9998", 5, Counting(10), 1, {{9998, 2, 0, 1, 2, 3}}},
        {"clipped at the end of M", 32, AreaM, "4095", 3, Bytes({1, 1, 1}), 1, {{4095, 1, 1}}},
        {"clipped at the last counter",
         32,
         AreaCDword,
         "255",
         4,
         Counting(8),
         1,
         {{55, 2, 0, 1, 2, 3}}},
        {"C256 is no counter", 32, AreaCDword, "256", 2, Counting(4), 0, {}},
        {"past the end: nothing", 32, AreaD, "10000", 1, Bytes({1, 1}), 0, {}},
        {"X cannot be written", 32, AreaX, "0", 1, Bytes({1}), 0, {}},
        {"no area", 32, 10, "0", 1, Bytes({1}), 0, {}},
        {"negative area", 32, -1, "0", 1, Bytes({1}), 0, {}},
        {"count 0", 32, AreaD, "0", 0, Bytes({1, 1}), 0, {}},
        {"negative count", 32, AreaM, "0", -1, Bytes({1}), 0, {}},
        {"one half names no counter", 32, AreaCDword, "200", 1, Counting(4), 0, {}},
        {"an address that is not a number", 32, AreaD, "D5", 1, Bytes({1, 1}), 0, {}},
    };
    info.writeMode = 2;
    for (const QueueCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh driver, so that no job of the case before can take the new one in.
        driver = std::make_unique<Delta_DVP_Series>();
        // A new driver has no settings yet. It gets the same struct again, and the limit set next
        // reaches it through that pointer.
        driver->SetComInfo(&info);
        info.maxPerRequest = c.maxPerRequest;
        EXPECT_EQ(Set(c.area, c.text, c.data, c.count), c.result);
        // Must stop the test on a mismatch, since the loop below reads the list by index.
        ASSERT_EQ(dvp::Access(*driver).WriteList().size(), int(c.jobs.size()));
        for (size_t i = 0; i < c.jobs.size(); ++i) {
            const PlcVar &j = dvp::Access(*driver).WriteList().at(int(i));
            const std::vector<int> &x = c.jobs[i];
            EXPECT_EQ(j.areaType, c.area) << "job " << i;
            EXPECT_EQ(j.address, x[0]) << "job " << i;
            EXPECT_EQ(j.count, x[1]) << "job " << i;
            // More than two numbers means that the row spells out the data bytes after address and
            // count.
            if (x.size() > 2) {
                QByteArray data;
                for (size_t k = 2; k < x.size(); ++k)
                    data.append(char(x[k]));
                EXPECT_EQ(j.data, data) << "job " << i;
            } else {
                // Only shape given: data zero-padded to the job.
                const int width = IsBitArea(c.area) ? 1 : 2;
                EXPECT_EQ(j.data, QByteArray(width * j.count, 0)) << "job " << i;
            }
        }
    }
}

TEST_F(RegisterAccess, QueueingFoldsRepeatedWrites)
{
    info.writeMode = 2;
    EXPECT_EQ(Set(AreaD, "7", Bytes({1, 0}), 1), 1);  // the head, in flight
    EXPECT_EQ(Set(AreaD, "7", Bytes({2, 0}), 1), 2);
    // Replaces the data of the waiting job for the same register, so the list stays at 2. The
    // write before could not do this to the head, which must keep the data already being sent.
    EXPECT_EQ(Set(AreaD, "7", Bytes({3, 0}), 1), 2);
    EXPECT_EQ(dvp::Access(*driver).WriteList().at(1).data, Bytes({3, 0}));
}

TEST_F(RegisterAccess, QueueingStoresAtOnceWhileTheLinkFails)
{
    info.writeMode = 2;
    dvp::Access(*driver).SetLastReplyFailed(true);
    // The values are stored and queued as well: the results climb from 1 to 7 through this test,
    // one job per call.
    EXPECT_EQ(Set(AreaD, "50", Bytes({5, 0, 6, 0}), 2), 1);
    EXPECT_EQ(dvp::Access(*driver).Image().d[50], 5);
    EXPECT_EQ(dvp::Access(*driver).Image().d[51], 6);
    EXPECT_EQ(Set(AreaCDword, "200", Bytes({9, 0, 0, 0}), 2), 2);
    EXPECT_EQ(dvp::Access(*driver).Image().cDword[0], 9);
    EXPECT_EQ(Set(AreaM, "3", Bytes({1}), 1), 3);
    // M3 is bit 3 of the first byte, 0x08. M4 further down adds 0x10, which makes 0x18.
    EXPECT_EQ(dvp::Access(*driver).Image().m[0], 0x08);

    // clientKind 13: register values are queued but wait for the PLC; bits are stored.
    EXPECT_EQ(Set(AreaD, "60", Bytes({7, 0}), 1, 0, 13), 4);
    EXPECT_EQ(dvp::Access(*driver).Image().d[60], 0);
    EXPECT_EQ(Set(AreaCDword, "201", Bytes({7, 0, 0, 0}), 2, 0, 13), 5);
    EXPECT_EQ(dvp::Access(*driver).Image().cDword[1], 0);
    EXPECT_EQ(Set(AreaM, "4", Bytes({1}), 1, 0, 13), 6);
    EXPECT_EQ(dvp::Access(*driver).Image().m[0], 0x18);

    // The link works again: nothing is stored at this call.
    dvp::Access(*driver).SetLastReplyFailed(false);
    EXPECT_EQ(Set(AreaD, "70", Bytes({7, 0}), 1), 7);
    EXPECT_EQ(dvp::Access(*driver).Image().d[70], 0);
}

TEST_F(RegisterAccess, QueueingStationFollowsTheMode)
{
    info.writeMode = 2;
    info.defaultStation = 4;
    // With multiStation 0 the station passed in, 9, is ignored and the default station 4 is used.
    EXPECT_EQ(Set(AreaD, "0", Bytes({1, 0}), 1, 9), 1);
    EXPECT_EQ(dvp::Access(*driver).WriteList().last().station, 4);

    info.multiStation = 1;
    // A failing link makes the next write store at once, which lets the test see which store it
    // goes to.
    dvp::Access(*driver).SetLastReplyFailed(true);
    EXPECT_EQ(Set(AreaD, "0", Bytes({1, 0}), 1, 9), 2);
    EXPECT_EQ(dvp::Access(*driver).WriteList().last().station, 9);
    // Stored into station 9's entry, not the image.
    EXPECT_EQ(dvp::Access(*driver).Image().d[0], 0);
    QByteArray v;
    EXPECT_EQ(Get(AreaD, "0", v, 1, 9), 1);
    EXPECT_EQ(v, Bytes({1, 0}));
}

}  // namespace
