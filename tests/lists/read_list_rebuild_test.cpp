/*
 * Hands lists of host variables to ReCreatReadVarList and compares the read list it leaves in the
 * driver, entry by entry and in order, with what is expected. Two tables, one per station mode, go
 * through the fixture's Check; the other fixture tests look at the remaining fields of an entry,
 * equal addresses, bit coverage and the state of the read cycle. The driver works on the fixture's
 * ComInfo itself, so a setting changed there holds from the next rebuild on. The last two tests
 * call the splitting and sorting helpers directly, without a driver.
 */
#include "core/test_access.h"
#include "lists/read_list_rebuild.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

using namespace dvp;

namespace {

// One host variable in short form. The text is the device number as the host writes it: octal for
// X and Y, so "17" is element 15, and C200 upwards for AreaCDword, so "200" is element 0. The
// count is in elements, which means single bits in the bit areas.
struct Def {
    int32_t area;
    int32_t station;
    const char *text;
    int32_t count;
    // The default lets the tables leave it out; it matters only where a test must tell which
    // variable a block was built from.
    const char *hostText = "";
};

// One expected block. In bit areas the address is a bit but the count is in groups of eight: M3 to
// M7 joined with M20 to M23 become address 0, count 3, that is bits 0 to 23. In the other areas
// both are in elements.
struct Entry {
    int32_t area;
    int32_t station;
    int32_t address;
    int32_t count;
};

// The host's variables as it hands them over: a list of pointers to its own records.
class Defs {
public:
    explicit Defs(const std::vector<Def> &defs)
    {
        for (const Def &d : defs) {
            // Each record has its own allocation, so the pointers in the list stay good when the
            // vector that owns them grows.
            auto v = std::make_unique<VarDef>();
            // Area and station are cut to eight bits here, so table values must lie within 0 to
            // 255.
            v->areaType = uint8_t(d.area);
            v->station = uint8_t(d.station);
            v->addressText = QString::fromLatin1(d.text);
            v->hostText = QString::fromLatin1(d.hostText);
            v->count = d.count;
            // The raw pointer has to be taken before the move below, which leaves v null.
            list.append(v.get());
            owned.push_back(std::move(v));
        }
    }
    // Points into the records owned below, so it is valid only as long as this object lives. Tests
    // may change a record through it before a rebuild.
    QList<VarDef *> list;

private:
    std::vector<std::unique_ptr<VarDef>> owned;
};

// The case names call maxPerRequest m. The order of the entries is part of the expectation: "M's
// seam test counts 8 x count" lists M1008 before M1000, because 1000 + 8 x 100 passes the seam at
// M1536 and puts that variable in the later seam group.
struct RebuildCase {
    const char *name;
    int32_t maxPerRequest;
    std::vector<Def> defs;
    std::vector<Entry> entries;
};

// Single-station mode, default station 5: every entry gets station 5.
const RebuildCase kSingleStation[] = {
    {"overlapping D merge, a far one stays apart",
     64,
     {{AreaD, 0, "0", 10}, {AreaD, 0, "5", 10}, {AreaD, 0, "100", 4}},
     {{AreaD, 5, 0, 15}, {AreaD, 5, 100, 4}}},
    {"a gap is read too", 64, {{AreaD, 0, "0", 10}, {AreaD, 0, "50", 10}}, {{AreaD, 5, 0, 60}}},
    {"span exactly m", 64, {{AreaD, 0, "0", 10}, {AreaD, 0, "54", 10}}, {{AreaD, 5, 0, 64}}},
    {"span m + 1",
     64,
     {{AreaD, 0, "0", 10}, {AreaD, 0, "55", 10}},
     {{AreaD, 5, 0, 10}, {AreaD, 5, 55, 10}}},
    {"a covered piece adds nothing",
     64,
     {{AreaD, 0, "0", 20}, {AreaD, 0, "5", 5}},
     {{AreaD, 5, 0, 20}}},
    {"input order does not matter within a group",
     64,
     {{AreaD, 0, "100", 4}, {AreaD, 0, "5", 10}, {AreaD, 0, "0", 10}},
     {{AreaD, 5, 0, 15}, {AreaD, 5, 100, 4}}},
    {"bits merge into aligned groups",
     64,
     {{AreaM, 0, "3", 5}, {AreaM, 0, "20", 4}},
     {{AreaM, 5, 0, 3}}},
    {"bit span exactly 8 m", 64, {{AreaM, 0, "0", 8}, {AreaM, 0, "504", 8}}, {{AreaM, 5, 0, 64}}},
    {"bit span 8 m + 1",
     64,
     {{AreaM, 0, "0", 8}, {AreaM, 0, "505", 8}},
     {{AreaM, 5, 0, 1}, {AreaM, 5, 504, 2}}},
    {"a long S is cut into pieces of 8 m bits",
     64,
     {{AreaS, 0, "0", 1000}},
     {{AreaS, 5, 0, 64}, {AreaS, 5, 512, 61}}},
    {"a long M off a group never needs m + 1 groups",
     64,
     {{AreaM, 0, "3", 1000}},
     {{AreaM, 5, 0, 64}, {AreaM, 5, 512, 62}}},
    {"counters: pieces of m / 2 merged up to m, clipped to the 56 counters",
     40,
     {{AreaCDword, 0, "200", 100}},
     {{AreaCDword, 5, 0, 40}, {AreaCDword, 5, 40, 16}}},
    {"counters: m 64 reads all 56 counters in one block",
     64,
     {{AreaCDword, 0, "200", 100}},
     {{AreaCDword, 5, 0, 56}}},
    {"counters with m 1: pieces of 1",
     1,
     {{AreaCDword, 0, "200", 3}},
     {{AreaCDword, 5, 0, 1}, {AreaCDword, 5, 1, 1}, {AreaCDword, 5, 2, 1}}},
    {"D across the seam is a group of its own",
     64,
     {{AreaD, 0, "4000", 5}, {AreaD, 0, "4090", 10}},
     {{AreaD, 5, 4000, 5}, {AreaD, 5, 4090, 10}}},
    {"the seam group comes after the plain one",
     64,
     {{AreaD, 0, "4090", 10}, {AreaD, 0, "4000", 5}},
     {{AreaD, 5, 4000, 5}, {AreaD, 5, 4090, 10}}},
    {"M's seam test counts 8 x count",
     64,
     {{AreaM, 0, "1000", 100}, {AreaM, 0, "1010", 4}},
     {{AreaM, 5, 1008, 1}, {AreaM, 5, 1000, 13}}},
    {"groups in fixed order",
     64,
     {{AreaCDword, 0, "200", 1},
      {AreaCWord, 0, "0", 1},
      {AreaTWord, 0, "0", 1},
      {AreaD, 0, "0", 1},
      {AreaCBit, 0, "0", 1},
      {AreaTBit, 0, "0", 1},
      {AreaS, 0, "0", 1},
      {AreaM, 0, "0", 1},
      {AreaY, 0, "0", 1},
      {AreaX, 0, "17", 1}},
     {{AreaX, 5, 8, 1},
      {AreaY, 5, 0, 1},
      {AreaM, 5, 0, 1},
      {AreaS, 5, 0, 1},
      {AreaTBit, 5, 0, 1},
      {AreaCBit, 5, 0, 1},
      {AreaD, 5, 0, 1},
      {AreaTWord, 5, 0, 1},
      {AreaCWord, 5, 0, 1},
      {AreaCDword, 5, 0, 1}}},
    {"stations are ignored in single-station mode",
     64,
     {{AreaD, 1, "0", 10}, {AreaD, 2, "5", 10}},
     {{AreaD, 5, 0, 15}}},
    {"variables naming no element are left out",
     64,
     {{AreaCDword, 0, "150", 4},
      {10, 0, "0", 4},
      {AreaD, 0, "abc", 4},
      {AreaM, 0, "M1", 4},
      {AreaD, 0, "7", 0},
      {AreaD, 0, "8", -3},
      {AreaD, 0, "10000", 4},
      {AreaX, 0, "8", 1},
      {AreaD, 0, "3", 2}},
     {{AreaD, 5, 3, 2}}},
    {"maxPerRequest 0 counts as 1",
     0,
     {{AreaD, 0, "0", 3}, {AreaM, 0, "6", 4}},
     {{AreaM, 5, 0, 1}, {AreaM, 5, 8, 1}, {AreaD, 5, 0, 1}, {AreaD, 5, 1, 1}, {AreaD, 5, 2, 1}}},
    {"127 registers at most",
     200,
     {{AreaD, 0, "5000", 300}},
     {{AreaD, 5, 5000, 127}, {AreaD, 5, 5127, 127}, {AreaD, 5, 5254, 46}}},
    {"255 bit groups at most",
     300,
     {{AreaM, 0, "2048", 2048}},
     {{AreaM, 5, 2048, 255}, {AreaM, 5, 4088, 1}}},
    {"clipped at the end of D", 64, {{AreaD, 0, "9995", 100}}, {{AreaD, 5, 9995, 5}}},
    {"clipped at the end of M", 64, {{AreaM, 0, "4090", 100}}, {{AreaM, 5, 4088, 1}}},
    {"clipped at the last counter",
     64,
     {{AreaCDword, 0, "250", INT_MAX}},
     {{AreaCDword, 5, 50, 6}}},
    {"C255 is the last counter, C256 names none",
     64,
     {{AreaCDword, 0, "255", 1}, {AreaCDword, 0, "256", 1}, {AreaCDword, 0, "311", 1}},
     {{AreaCDword, 5, 55, 1}}},
};

// Multi-station mode.
const RebuildCase kMultiStation[] = {
    {"grouped by area and station in order of first occurrence",
     64,
     {{AreaD, 1, "0", 10}, {AreaD, 2, "0", 10}, {AreaM, 1, "96", 16}, {AreaD, 1, "5", 10}},
     {{AreaD, 1, 0, 15}, {AreaD, 2, 0, 10}, {AreaM, 1, 96, 2}}},
    {"first occurrence, not area order",
     64,
     {{AreaD, 3, "0", 1}, {AreaX, 3, "0", 1}},
     {{AreaD, 3, 0, 1}, {AreaX, 3, 0, 1}}},
    {"a variable with no element opens no group",
     64,
     {{AreaM, 1, "abc", 1}, {AreaD, 1, "0", 1}, {AreaM, 1, "0", 1}},
     {{AreaD, 1, 0, 1}, {AreaM, 1, 0, 1}}},
    {"no seam groups: D across the seam is one block",
     64,
     {{AreaD, 1, "4050", 10}, {AreaD, 1, "4090", 10}},
     {{AreaD, 1, 4050, 50}}},
    {"counters: pieces of m, clipped to the 56 counters",
     40,
     {{AreaCDword, 2, "200", 100}},
     {{AreaCDword, 2, 0, 40}, {AreaCDword, 2, 40, 16}}},
    {"counters: m 64 reads all 56 counters in one block",
     64,
     {{AreaCDword, 2, "200", 100}},
     {{AreaCDword, 2, 0, 56}}},
    {"C255 is the last counter, C256 names none",
     64,
     {{AreaCDword, 2, "255", 1}, {AreaCDword, 2, "256", 1}},
     {{AreaCDword, 2, 55, 1}}},
    {"bit span exactly 8 m", 64, {{AreaS, 4, "0", 8}, {AreaS, 4, "504", 8}}, {{AreaS, 4, 0, 64}}},
    {"a long M off a group never needs m + 1 groups",
     64,
     {{AreaM, 1, "3", 1000}},
     {{AreaM, 1, 0, 64}, {AreaM, 1, 512, 62}}},
    {"station 0 and 255",
     64,
     {{AreaD, 255, "0", 1}, {AreaD, 0, "0", 1}},
     {{AreaD, 255, 0, 1}, {AreaD, 0, 0, 1}}},
    {"maxPerRequest -1 counts as 1",
     -1,
     {{AreaD, 1, "0", 2}},
     {{AreaD, 1, 0, 1}, {AreaD, 1, 1, 1}}},
};

// Gives every test a fresh driver with m 64 and default station 5. The driver is given the address
// of info, so tests switch mode or limit by writing to info, with no second SetComInfo, and read
// readCycleDone back from it.
class Rebuild : public ::testing::Test {
protected:
    void SetUp() override
    {
        info.maxPerRequest = 64;
        info.defaultStation = 5;
        // This and the node below are not zero, so that they can be recognised in an entry's
        // forwardFlag and ownerNode.
        info.forwardMode = 3;
        info.localNode = 8;
        driver.SetComInfo(&info);
    }
    // Runs one table row in the given mode. All settings must be in info before the rebuild, since
    // the rebuild reads them from there.
    void Check(const RebuildCase &c, bool multi)
    {
        SCOPED_TRACE(c.name);
        info.multiStation = multi ? 1 : 0;
        info.maxPerRequest = c.maxPerRequest;
        Defs defs(c.defs);
        const int32_t result = driver.ReCreatReadVarList(&defs.list);
        // Multi-station mode returns the number of entries, single-station mode returns 0 whatever
        // it built.
        EXPECT_EQ(result, multi ? int32_t(c.entries.size()) : 0);
        // Stops before the loop can index past a short list. A fatal assertion leaves only this
        // function, so the calling loop still goes on to the next row.
        ASSERT_EQ(dvp::Access(driver).ReadList().size(), int(c.entries.size()));
        for (size_t i = 0; i < c.entries.size(); ++i) {
            const PlcVar &e = dvp::Access(driver).ReadList().at(int(i));
            const Entry &x = c.entries[i];
            EXPECT_EQ(e.areaType, x.area) << "entry " << i;
            EXPECT_EQ(e.station, x.station) << "entry " << i;
            EXPECT_EQ(e.address, x.address) << "entry " << i;
            EXPECT_EQ(e.count, x.count) << "entry " << i;
        }
    }
    // Declared before the driver, so it is destroyed after it. It starts with multiStation 0, so a
    // test that does not set the mode runs single-station.
    ComInfo info{};
    Delta_DVP_Series driver;
};

// One driver serves the whole table, so a row also fails if entries of the row before it are left
// behind.
TEST_F(Rebuild, SingleStationMerges)
{
    for (const RebuildCase &c : kSingleStation)
        Check(c, false);
}

TEST_F(Rebuild, MultiStationMerges)
{
    for (const RebuildCase &c : kMultiStation)
        Check(c, true);
}

// D10 to D14 and D12 to D21 overlap and merge into D10 to D21, which is 22 - 10 = 12 registers.
// The texts come from the piece with the lowest address; the client fields and the result are
// those of a plain read job, not of the host's variable.
TEST_F(Rebuild, EntriesAreReadJobsOfTheFirstPiece)
{
    Defs defs({{AreaD, 0, "10", 5, "first"}, {AreaD, 0, "12", 10, "second"}});
    driver.ReCreatReadVarList(&defs.list);
    ASSERT_EQ(dvp::Access(driver).ReadList().size(), 1);
    const PlcVar &e = dvp::Access(driver).ReadList().at(0);
    EXPECT_EQ(e.clientKind, 0);
    EXPECT_EQ(e.clientId, -1);
    EXPECT_EQ(e.direction, 0);
    EXPECT_EQ(e.forwardFlag, 3);
    EXPECT_EQ(e.ownerNode, 8);
    EXPECT_EQ(e.resultCode, 0);
    EXPECT_EQ(e.aux1, 0);
    EXPECT_EQ(e.aux2, 0);
    EXPECT_TRUE(e.data.isEmpty());
    EXPECT_EQ(e.hostText, QStringLiteral("first"));
    EXPECT_EQ(e.addressText, QStringLiteral("10"));
    EXPECT_EQ(e.count, 12);
}

// Equal addresses: single-station keeps the host's order, multi-station takes the newest first.
TEST_F(Rebuild, EqualAddressesOrder)
{
    // Both start at D0, so the merged block is 20 registers long whichever comes first; only
    // hostText shows which variable the block took its fields from.
    Defs defs({{AreaD, 1, "0", 10, "old"}, {AreaD, 1, "0", 20, "new"}});
    driver.ReCreatReadVarList(&defs.list);
    ASSERT_EQ(dvp::Access(driver).ReadList().size(), 1);
    EXPECT_EQ(dvp::Access(driver).ReadList().at(0).hostText, QStringLiteral("old"));
    EXPECT_EQ(dvp::Access(driver).ReadList().at(0).count, 20);

    // The same list is built again in the other mode; the return value now counts the entries.
    info.multiStation = 1;
    EXPECT_EQ(driver.ReCreatReadVarList(&defs.list), 1);
    EXPECT_EQ(dvp::Access(driver).ReadList().at(0).hostText, QStringLiteral("new"));
    EXPECT_EQ(dvp::Access(driver).ReadList().at(0).count, 20);
}

// Whatever the start and the limit, no bit block holds more than m groups and together the
// blocks cover every requested bit.
TEST_F(Rebuild, BitBlocksStayWithinTheLimit)
{
    // From the smallest limit to 300, which lies above the 255 groups one block may hold.
    for (int32_t m : {1, 2, 3, 7, 64, 255, 300}) {
        // 2000 is a multiple of 8, so the sixteen starts go through each offset within a group
        // twice.
        for (int32_t start = 0; start < 16; ++start) {
            // The lengths around 8 x m are where a start off a group boundary could push a block
            // to m + 1 groups: with m 1, eight bits from M2003 touch two groups.
            for (int32_t count : {1, 7, 8, 9, 8 * m - 1, 8 * m, 8 * m + 1, 3000}) {
                info.maxPerRequest = m;
                // A placeholder record; its text and count are replaced for each combination.
                Defs defs({{AreaM, 0, "0", 1}});
                defs.list[0]->addressText = QString::number(2000 + start);
                defs.list[0]->count = count;
                driver.ReCreatReadVarList(&defs.list);
                std::vector<bool> covered(4096, false);
                for (const PlcVar &e : dvp::Access(driver).ReadList()) {
                    ASSERT_EQ(e.address % 8, 0);
                    ASSERT_LE(e.count, std::min(m, 255))
                        << "m " << m << " start " << start << " count " << count;
                    // The bound at 4096 keeps a block from marking bits beyond the vector, which
                    // has one flag for each of M0 to M4095.
                    for (int b = e.address; b < e.address + 8 * e.count && b < 4096; ++b)
                        covered[size_t(b)] = true;
                }
                // Bits past M4095 do not exist and are not expected: 3000 bits from M2000 are
                // checked up to M4095 only.
                for (int b = 2000 + start; b < std::min(2000 + start + count, 4096); ++b)
                    ASSERT_TRUE(covered[size_t(b)]) << "bit " << b << " m " << m;
            }
        }
    }
}

// Follows one driver through an empty, a normal, a null and a partly null input. The order
// matters, as each step checks what the one before left behind.
TEST_F(Rebuild, ResultsAndCycleState)
{
    PlcVar old;
    driver.AddListReadVar(&old);
    PlcVar w;
    driver.AddListWriteVar(&w, 1);
    driver.AddListOnceReadVar(&w, 1);
    // Position and done flag are set to non-zero values, so that both leaving them alone and
    // resetting them can be seen.
    dvp::Access(driver).SetReadCyclePos(4);
    info.readCycleDone = 1;
    // Taken after the lists are filled, so a different number later comes from the rebuild.
    const uint32_t gen = dvp::Access(driver).ReadListGeneration();

    QList<VarDef *> empty;
    EXPECT_EQ(driver.ReCreatReadVarList(&empty), 0);
    EXPECT_TRUE(dvp::Access(driver).ReadList().isEmpty());
    EXPECT_EQ(dvp::Access(driver).ReadCyclePos(), 4);  // an empty input leaves the cycle alone
    EXPECT_EQ(info.readCycleDone, 1);
    EXPECT_NE(dvp::Access(driver).ReadListGeneration(), gen);

    Defs defs({{AreaD, 0, "0", 1}, {AreaM, 0, "0", 1}});
    const uint32_t gen2 = dvp::Access(driver).ReadListGeneration();
    EXPECT_EQ(driver.ReCreatReadVarList(&defs.list), 0);  // single-station: always 0
    EXPECT_EQ(dvp::Access(driver).ReadList().size(), 2);
    // An input that yields entries starts the read cycle over, unlike the empty one above.
    EXPECT_EQ(dvp::Access(driver).ReadCyclePos(), 0);
    EXPECT_EQ(info.readCycleDone, 0);
    EXPECT_NE(dvp::Access(driver).ReadListGeneration(), gen2);

    // The other lists are not touched; a null list pointer changes nothing.
    EXPECT_EQ(dvp::Access(driver).WriteList().size(), 1);
    EXPECT_EQ(dvp::Access(driver).OnceReadList().size(), 1);
    EXPECT_EQ(driver.ReCreatReadVarList(nullptr), 0);
    EXPECT_EQ(dvp::Access(driver).ReadList().size(), 2);

    // Null records in the host's list are skipped.
    QList<VarDef *> withNull{nullptr, defs.list[0]};
    // Only multi-station mode returns the number of entries, so the 1 shows that the null was
    // passed over and D0 kept.
    info.multiStation = 1;
    EXPECT_EQ(driver.ReCreatReadVarList(&withNull), 1);
}

TEST(RebuildPieces, SplitLeavesTheTemplateAtTheLastPiece)
{
    PlcVar tmpl;
    tmpl.address = 10;
    QList<PlcVar> group;
    // 25 elements from address 10 in steps of 10 give 10, 20 and 30 with counts 10, 10 and 5. The
    // template is changed in place and ends at the last piece, not at 35 behind it.
    SplitIntoBlocks(25, 10, tmpl, group);
    ASSERT_EQ(group.size(), 3);
    EXPECT_EQ(group.at(2).address, 30);
    EXPECT_EQ(group.at(2).count, 5);
    EXPECT_EQ(tmpl.address, 30);
    EXPECT_EQ(tmpl.count, 5);
    // Nothing to split, or a block size of 0, appends nothing; the group keeps its three pieces.
    SplitIntoBlocks(0, 10, tmpl, group);
    SplitIntoBlocks(5, 0, tmpl, group);
    EXPECT_EQ(group.size(), 3);
}

// clientKind holds each piece's place in the input. Address 0 was at place 3, address 1 at 1 and
// 4, address 5 at 0, 2 and 5, and equal addresses must keep that order. Single-station merging
// relies on it to take its fields from the host's first variable.
TEST(RebuildPieces, SortIsStable)
{
    QList<PlcVar> group;
    const int addresses[] = {5, 1, 5, 0, 1, 5};
    for (int i = 0; i < 6; ++i) {
        PlcVar v;
        v.address = addresses[i];
        v.clientKind = i;
        group.append(v);
    }
    SortByAddress(group);
    const int order[] = {3, 1, 4, 0, 2, 5};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(group.at(i).clientKind, order[i]);
}

}  // namespace
