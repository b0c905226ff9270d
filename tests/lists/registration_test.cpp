#include "core/test_access.h"
#include "lists/registration.h"
#include "tests/support/plc_var.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <vector>

using namespace dvp;

namespace {

PlcVar Job(int32_t area, int32_t address, int32_t count, int32_t station = 1, char tag = 0)
{
    return support::WriteVar(area, address, count, QByteArray(1, tag), station);
}

class Registration : public ::testing::Test {
protected:
    void SetUp() override
    {
        info.maxPerRequest = 64;
        info.defaultStation = 1;
        driver.SetComInfo(&info);
    }
    ComInfo info{};
    Delta_DVP_Series driver;
};

// A queue of pending writes and a new one: where it lands.
struct WriteCase {
    const char *name;
    std::vector<PlcVar> queued;  // queued[0] is the head (in flight)
    PlcVar write;
    int32_t direct;
    int expectedSize;
    int foldedInto;  // index that now carries the new write, -1: appended
};

const WriteCase kWrites[] = {
    {"head only: appended, not folded",
     {Job(AreaD, 100, 2, 1, 'h')},
     Job(AreaD, 100, 2, 1, 'n'),
     0,
     2,
     -1},
    {"the head is never changed",
     {Job(AreaD, 100, 2, 1, 'h'), Job(AreaD, 0, 1, 1, 'a')},
     Job(AreaD, 100, 2, 1, 'n'),
     0,
     3,
     -1},
    {"same job behind the head: folded",
     {Job(AreaD, 0, 1), Job(AreaD, 100, 2, 1, 'o')},
     Job(AreaD, 100, 2, 1, 'n'),
     0,
     2,
     1},
    {"direct 1 appends even so",
     {Job(AreaD, 0, 1), Job(AreaD, 100, 2, 1, 'o')},
     Job(AreaD, 100, 2, 1, 'n'),
     1,
     3,
     -1},
    {"other count: appended",
     {Job(AreaD, 0, 1), Job(AreaD, 100, 2, 1, 'o')},
     Job(AreaD, 100, 3, 1, 'n'),
     0,
     3,
     -1},
    {"other station: appended",
     {Job(AreaD, 0, 1), Job(AreaD, 100, 2, 1, 'o')},
     Job(AreaD, 100, 2, 2, 'n'),
     0,
     3,
     -1},
    {"other area: appended",
     {Job(AreaD, 0, 1), Job(AreaTWord, 100, 2, 1, 'o')},
     Job(AreaD, 100, 2, 1, 'n'),
     0,
     3,
     -1},
    {"a later write overlaps the match: appended behind it",
     {Job(AreaD, 0, 1), Job(AreaD, 100, 2, 1, 'o'), Job(AreaD, 101, 1, 1, 'x')},
     Job(AreaD, 100, 2, 1, 'n'),
     0,
     4,
     -1},
    {"a later equal write after the overlap takes the fold",
     {Job(AreaD, 0, 1), Job(AreaD, 100, 2, 1, 'o'), Job(AreaD, 101, 1, 1, 'x'),
      Job(AreaD, 100, 2, 1, 'p')},
     Job(AreaD, 100, 2, 1, 'n'),
     0,
     4,
     3},
    {"a later write next to the match does not overlap",
     {Job(AreaD, 0, 1), Job(AreaD, 100, 2, 1, 'o'), Job(AreaD, 102, 1, 1, 'x')},
     Job(AreaD, 100, 2, 1, 'n'),
     0,
     3,
     1},
    {"later writes of another station or area do not overlap",
     {Job(AreaD, 0, 1), Job(AreaD, 100, 2, 1, 'o'), Job(AreaD, 101, 1, 2, 'x'),
      Job(AreaTWord, 101, 1, 1, 'y')},
     Job(AreaD, 100, 2, 1, 'n'),
     0,
     4,
     1},
    {"counters overlap by counter (count in halves)",
     {Job(AreaD, 0, 1), Job(AreaCDword, 0, 4, 1, 'o'), Job(AreaCDword, 1, 2, 1, 'x')},
     Job(AreaCDword, 0, 4, 1, 'n'),
     0,
     4,
     -1},
    {"a counter beside the match does not overlap",
     {Job(AreaD, 0, 1), Job(AreaCDword, 0, 4, 1, 'o'), Job(AreaCDword, 2, 2, 1, 'x')},
     Job(AreaCDword, 0, 4, 1, 'n'),
     0,
     3,
     1},
    {"single coils",
     {Job(AreaD, 0, 1), Job(AreaM, 10, 1, 1, 'o'), Job(AreaM, 11, 1, 1, 'x')},
     Job(AreaM, 10, 1, 1, 'n'),
     0,
     3,
     1},
};

TEST_F(Registration, WriteFoldsBehindTheHeadUnlessOverlapped)
{
    for (const WriteCase &c : kWrites) {
        SCOPED_TRACE(c.name);
        Delta_DVP_Series d;
        for (const PlcVar &q : c.queued)
            d.AddListWriteVar(const_cast<PlcVar *>(&q), 1);
        PlcVar w = c.write;
        w.clientKind = 7;
        w.clientId = 99;
        w.hostText = QStringLiteral("new");
        EXPECT_EQ(d.AddListWriteVar(&w, c.direct), c.expectedSize);
        ASSERT_EQ(dvp::Access(d).WriteList().size(), c.expectedSize);
        const int at = c.foldedInto >= 0 ? c.foldedInto : c.expectedSize - 1;
        const PlcVar &e = dvp::Access(d).WriteList().at(at);
        EXPECT_EQ(e.data, QByteArray(1, 'n'));
        EXPECT_EQ(e.clientKind, 7);  // identifiers are replaced with the values
        EXPECT_EQ(e.clientId, 99);
        EXPECT_EQ(e.hostText, QStringLiteral("new"));
        for (int i = 0; i < int(c.queued.size()); ++i) {
            if (i != c.foldedInto) {
                EXPECT_EQ(dvp::Access(d).WriteList().at(i).data, c.queued[i].data) << "entry " << i;
            }
        }
    }
}

TEST_F(Registration, DeduplicatingAppendsStopAt1024)
{
    for (int i = 0; i < kListCap; ++i) {
        PlcVar w = Job(AreaD, i, 1);
        driver.AddListWriteVar(&w, 1);
        PlcVar r = Job(AreaD, i, 1);
        r.direction = 0;
        driver.AddListOnceReadVar(&r, 1);
    }
    PlcVar w = Job(AreaD, 5000, 1);
    EXPECT_EQ(driver.AddListWriteVar(&w, 0), 0);  // dropped, and said so
    EXPECT_EQ(dvp::Access(driver).WriteList().size(), 1024);
    PlcVar same = Job(AreaD, 7, 1, 1, 'n');
    EXPECT_EQ(driver.AddListWriteVar(&same, 0), 1024);  // folding still works when full
    EXPECT_EQ(dvp::Access(driver).WriteList().at(7).data, QByteArray(1, 'n'));
    EXPECT_EQ(driver.AddListWriteVar(&w, 1), 1025);

    PlcVar r;
    r.areaType = AreaD;
    r.addressText = QStringLiteral("5000");
    r.count = 1;
    EXPECT_EQ(driver.AddListOnceReadVar(&r, 0), 0);
    EXPECT_EQ(dvp::Access(driver).OnceReadList().size(), 1024);
    EXPECT_EQ(driver.AddListOnceReadVar(&r, 1), 1025);
}

struct Block {
    int32_t address, count;
};

struct OnceCase {
    const char *name;
    int32_t maxPerRequest;
    int32_t area;
    const char *text;
    int32_t count;
    std::vector<Block> blocks;
};

const OnceCase kOnceReads[] = {
    {"M10 x3: one group", 64, AreaM, "10", 3, {{8, 1}}},
    {"M5 x8: two groups", 64, AreaM, "5", 8, {{0, 2}}},
    {"M0 x1024", 64, AreaM, "0", 1024, {{0, 64}, {512, 64}}},
    {"M7 x2 crosses a group", 64, AreaM, "7", 2, {{0, 2}}},
    {"D0 x100", 64, AreaD, "0", 100, {{0, 64}, {64, 36}}},
    {"D0 x128 exactly two blocks", 64, AreaD, "0", 128, {{0, 64}, {64, 64}}},
    {"X17 is octal", 64, AreaX, "17", 1, {{8, 1}}},
    {"C205 x4 halves: two counters", 64, AreaCDword, "205", 4, {{5, 2}}},
    {"C200 x5 halves: an odd half names no counter", 64, AreaCDword, "200", 5, {{0, 2}}},
    {"C200 x1 half: nothing", 64, AreaCDword, "200", 1, {}},
    {"count 0: nothing", 64, AreaD, "0", 0, {}},
    {"bit count 0 off a group: nothing", 64, AreaM, "3", 0, {}},
    {"negative count: nothing", 64, AreaM, "3", -8, {}},
    {"maxPerRequest 0 counts as 1", 0, AreaD, "0", 3, {{0, 1}, {1, 1}, {2, 1}}},
    {"maxPerRequest -5 counts as 1", -5, AreaM, "4", 12, {{0, 1}, {8, 1}}},
    {"127 registers at most", 200, AreaD, "0", 300, {{0, 127}, {127, 127}, {254, 46}}},
    {"255 bit groups at most", 300, AreaM, "0", 4096, {{0, 255}, {2040, 255}, {4080, 2}}},
    {"all 56 counters in one block, below the cap of 63", 200, AreaCDword, "200", 200, {{0, 56}}},
    {"clipped at the end of D", 64, AreaD, "9998", 5, {{9998, 2}}},
    {"clipped at the end of M", 64, AreaM, "4090", 100, {{4088, 1}}},
    {"clipped at the last counter", 64, AreaCDword, "255", 4, {{55, 1}}},
    {"past the end of D: nothing", 64, AreaD, "10000", 1, {}},
    {"past the counters: nothing", 64, AreaCDword, "256", 2, {}},
    {"no area: nothing", 64, 10, "0", 4, {}},
};

TEST_F(Registration, OnceReadBlockShapes)
{
    for (const OnceCase &c : kOnceReads) {
        SCOPED_TRACE(c.name);
        Delta_DVP_Series d;
        ComInfo ci{};
        ci.maxPerRequest = c.maxPerRequest;
        ci.defaultStation = 4;
        d.SetComInfo(&ci);
        PlcVar head = Job(AreaD, 0, 1);
        d.AddListOnceReadVar(&head, 1);

        PlcVar r;
        r.clientKind = 2;
        r.clientId = 3;
        r.areaType = c.area;
        r.addressText = QString::fromLatin1(c.text);
        r.count = c.count;
        r.address = -77;
        r.station = 9;
        r.aux1 = r.aux2 = 5;
        EXPECT_EQ(d.AddListOnceReadVar(&r, 0), 1 + int(c.blocks.size()));
        ASSERT_EQ(dvp::Access(d).OnceReadList().size(), 1 + int(c.blocks.size()));
        for (size_t b = 0; b < c.blocks.size(); ++b) {
            const PlcVar &e = dvp::Access(d).OnceReadList().at(int(b) + 1);
            EXPECT_EQ(e.address, c.blocks[b].address) << "block " << b;
            EXPECT_EQ(e.count, c.blocks[b].count) << "block " << b;
            EXPECT_EQ(e.station, 4);
            EXPECT_EQ(e.clientKind, 2);
            EXPECT_EQ(e.clientId, 3);
            EXPECT_EQ(e.aux1, 0);
        }
        // The caller's record: station, aux cleared, the last block's address and count.
        EXPECT_EQ(r.station, 4);
        EXPECT_EQ(r.aux1, 0);
        EXPECT_EQ(r.aux2, 0);
        if (!c.blocks.empty()) {
            EXPECT_EQ(r.address, c.blocks.back().address);
            EXPECT_EQ(r.count, c.blocks.back().count);
        } else {
            EXPECT_EQ(r.address, -77);
            EXPECT_EQ(r.count, c.count);
        }
    }
}

TEST_F(Registration, HugeCountsAreClippedToTheArea)
{
    for (int32_t area : {int32_t(AreaM), int32_t(AreaD), int32_t(AreaCDword)}) {
        Delta_DVP_Series d;
        ComInfo ci{};
        ci.maxPerRequest = 1;
        d.SetComInfo(&ci);
        PlcVar r;
        r.areaType = area;
        r.addressText = area == AreaCDword ? QStringLiteral("200") : QStringLiteral("0");
        r.count = INT_MAX;
        // One block per unit of the whole area at most; a request beyond the cap is refused
        // whole.
        const int blocks = area == AreaM ? 4096 / 8 : AreaElementCount(area);
        EXPECT_EQ(d.AddListOnceReadVar(&r, 0), blocks <= kListCap ? blocks : 0) << "area " << area;
        EXPECT_EQ(dvp::Access(d).OnceReadList().size(), blocks <= kListCap ? blocks : 0);
    }
}

TEST_F(Registration, OnceReadRefusedAddressQueuesNothing)
{
    for (const char *text : {"150", "abc", "", "-1"}) {
        PlcVar r;
        r.areaType = AreaCDword;
        r.addressText = QString::fromLatin1(text);
        r.count = 4;
        r.station = 9;
        r.aux1 = 5;
        EXPECT_EQ(driver.AddListOnceReadVar(&r, 0), 0) << text;
        EXPECT_EQ(r.station, 9);  // untouched
        EXPECT_EQ(r.aux1, 5);
    }
    PlcVar m;
    m.areaType = AreaM;
    m.addressText = QStringLiteral("M100");
    m.count = 1;
    EXPECT_EQ(driver.AddListOnceReadVar(&m, 0), 0);
    EXPECT_TRUE(dvp::Access(driver).OnceReadList().isEmpty());
}

TEST_F(Registration, OnceReadDeduplicatesByRequester)
{
    auto read = [&](int32_t kind, int32_t id, const char *text) {
        PlcVar r;
        r.clientKind = kind;
        r.clientId = id;
        r.areaType = AreaD;
        r.addressText = QString::fromLatin1(text);
        r.count = 2;
        return driver.AddListOnceReadVar(&r, 0);
    };
    EXPECT_EQ(read(1, 1, "100"), 1);  // the head
    EXPECT_EQ(read(1, 1, "100"), 2);  // only the head to compare with: appended
    EXPECT_EQ(read(1, 1, "100"), 2);  // pending behind the head: not again
    EXPECT_EQ(read(1, 2, "100"), 3);  // another requester
    EXPECT_EQ(read(2, 1, "100"), 4);
    EXPECT_EQ(read(1, 1, "101"), 5);
    EXPECT_EQ(read(1, 2, "100"), 5);

    // direct 1 appends the record unchanged, no conversion, no comparison.
    PlcVar raw;
    raw.clientKind = 1;
    raw.clientId = 1;
    raw.areaType = AreaD;
    raw.addressText = QStringLiteral("100");
    raw.address = 33;
    raw.count = 2;
    raw.station = 9;
    raw.aux1 = 4;
    EXPECT_EQ(driver.AddListOnceReadVar(&raw, 1), 6);
    EXPECT_EQ(dvp::Access(driver).OnceReadList().last().address, 33);
    EXPECT_EQ(dvp::Access(driver).OnceReadList().last().station, 9);
    EXPECT_EQ(dvp::Access(driver).OnceReadList().last().aux1, 4);
}

TEST_F(Registration, OnceReadStationFollowsTheMode)
{
    info.defaultStation = 3;
    PlcVar r;
    r.areaType = AreaD;
    r.addressText = QStringLiteral("0");
    r.count = 1;
    r.station = 7;
    driver.AddListOnceReadVar(&r, 0);
    EXPECT_EQ(r.station, 3);
    EXPECT_EQ(dvp::Access(driver).OnceReadList().last().station, 3);

    info.multiStation = 1;
    r.station = 7;
    r.addressText = QStringLiteral("1");
    driver.AddListOnceReadVar(&r, 0);
    EXPECT_EQ(r.station, 7);
    EXPECT_EQ(dvp::Access(driver).OnceReadList().last().station, 7);
}

TEST_F(Registration, ReadVarAppendsUnchanged)
{
    PlcVar v = Job(AreaM, 13, 3, 0);
    v.addressText = QStringLiteral("abc");
    EXPECT_EQ(driver.AddListReadVar(&v), 1);
    EXPECT_EQ(driver.AddListReadVar(&v), 2);
    EXPECT_EQ(dvp::Access(driver).ReadList().at(1).address, 13);
    EXPECT_EQ(dvp::Access(driver).ReadList().at(1).station, 0);
    EXPECT_EQ(dvp::Access(driver).ReadList().at(1).addressText, QStringLiteral("abc"));
    EXPECT_EQ(driver.AddListReadVar(nullptr), 2);
    EXPECT_EQ(driver.AddListWriteVar(nullptr, 0), 0);
    EXPECT_EQ(driver.AddListOnceReadVar(nullptr, 0), 0);
}

TEST(RegistrationWithoutComInfo, NeedsNoSettingsOrRefuses)
{
    Delta_DVP_Series d;  // SetComInfo never called
    PlcVar r;
    r.areaType = AreaD;
    r.addressText = QStringLiteral("10");
    r.count = 2;
    r.station = 9;
    EXPECT_EQ(d.AddListOnceReadVar(&r, 0), 0);
    EXPECT_EQ(r.station, 9);
    EXPECT_TRUE(dvp::Access(d).OnceReadList().isEmpty());
    EXPECT_EQ(d.AddListOnceReadVar(&r, 1), 1);
    EXPECT_EQ(d.AddListWriteVar(&r, 0), 1);
    EXPECT_EQ(d.AddListReadVar(&r), 1);

    VarDef def;
    def.areaType = AreaD;
    def.addressText = QStringLiteral("0");
    def.count = 1;
    QList<VarDef *> defs{&def};
    EXPECT_EQ(d.ReCreatReadVarList(&defs), 0);
    EXPECT_EQ(dvp::Access(d).ReadList().size(), 1);  // untouched

    QByteArray values("keep");
    EXPECT_EQ(
        d.SetRegisterData(QString(), AreaD, QStringLiteral("0"), 1, QByteArray(2, 1), 1, 0, 0), 0);
    EXPECT_EQ(d.GetRegisterData(QString(), AreaD, QStringLiteral("0"), 1, values, 1), 0);
    EXPECT_EQ(values, QByteArray("keep"));
    EXPECT_EQ(dvp::Access(d).Image().d[0], 0);
}

}  // namespace
