/*
 * Checks that PlanTimeBlocks joins sorted read pieces into blocks with the least line time. Random
 * small groups are planned and also solved by trying every cut, and the two costs must agree; each
 * piece must lie within a block and each block within the limit. A fixed pair of registers then
 * shows the choice between reading a gap and sending a second request.
 */
#include "lists/read_list_rebuild.h"
#include "lists/read_plan.h"
#include "protocol/area_table.h"
#include "tests/support/plc_var.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>

using namespace dvp;

namespace {

// Line time of a plan, counted from its blocks alone.
int64_t PlanCost(const QList<PlcVar> &blocks, const PlanCosts &c)
{
    int64_t total = 0;
    for (const PlcVar &b : blocks) {
        // Straddles takes the span in elements, while a bit block counts groups of eight.
        const int64_t span = IsBitArea(b.areaType) ? 8 * int64_t(b.count) : b.count;
        // A block across the seam is charged as two requests. With costs {28, 2}, D4090 to D4099
        // come to 2 x 28 + 2 x 2 x 10 = 96.
        const int64_t requests = Straddles(b.areaType, b.address, span) ? 2 : 1;
        total += requests * c.requestNs + c.perDataByteNs * ReplyBytesPerUnit(b.areaType) * b.count;
    }
    return total;
}

// One block must hold the whole piece; a piece shared by two blocks does not count. Pieces count
// bits and blocks count groups, hence the scale: M3 to M7 end at 8, within a block at 0 of one
// group.
bool Covers(const QList<PlcVar> &blocks, const PlcVar &piece)
{
    const int64_t scale = IsBitArea(piece.areaType) ? 8 : 1;
    for (const PlcVar &b : blocks)
        if (b.address <= piece.address
            && piece.address + piece.count <= b.address + scale * b.count)
            return true;
    return false;
}

// The cheapest cut of the sorted pieces into runs, by trying every cut (2^(n-1) of them).
int64_t BruteForce(const QList<PlcVar> &group, int32_t limit, const PlanCosts &c)
{
    const int n = group.size();
    const bool bits = IsBitArea(group.first().areaType);
    int64_t best = std::numeric_limits<int64_t>::max();
    // Bit j set means a block ends after piece j. With three pieces, cuts = 1 gives piece 0 alone
    // and pieces 1 and 2 together. The group must not be empty, and the work doubles with each
    // piece.
    for (uint32_t cuts = 0; cuts < (1u << (n - 1)); ++cuts) {
        QList<PlcVar> blocks;
        bool fits = true;
        for (int i = 0; i < n && fits;) {
            int j = i;
            while (j + 1 < n && !(cuts & (1u << j)))
                ++j;
            PlcVar b = group.at(i);
            int64_t end = 0;
            // The furthest end need not belong to the last piece: D0 to D19 followed by D5 to D9
            // ends at 20.
            for (int k = i; k <= j; ++k)
                end = std::max<int64_t>(end, group.at(k).address + int64_t(group.at(k).count));
            const int64_t first = bits ? b.address - b.address % 8 : b.address;
            b.address = int32_t(first);
            // Bits are widened to whole groups: bits 3 to 20 start at 0 and take (21 + 7) / 8 = 3
            // groups.
            b.count = int32_t(bits ? (end - first + 7) / 8 : end - first);
            fits = b.count <= limit;
            blocks.append(b);
            i = j + 1;
        }
        if (fits)
            best = std::min(best, PlanCost(blocks, c));
    }
    return best;
}

// Pieces lie from lo up to but not including hi. maxCount is in elements, limit in the unit of a
// block, so 24 bits of M go with a limit of 8 groups. Each piece must fit the limit by itself, or
// no cut would be valid.
struct Shape {
    int32_t area, lo, hi, maxCount, limit;
};

// Random groups, small enough to try every cut: registers across the D4095/D4096 seam, bits
// across M1535/M1536, counters; turnarounds from none to long.
TEST(ReadPlanTest, MatchesEveryCutOfSmallGroups)
{
    const Shape shapes[] = {
        {AreaD, 4040, 4160, 6, 40}, {AreaD, 0, 300, 20, 64},    {AreaM, 1400, 1700, 24, 8},
        {AreaY, 0, 256, 9, 4},      {AreaCDword, 0, 56, 4, 10},
    };
    const PlanCosts costs[] = {{28, 2}, {5028, 2}, {13000, 1}, {1, 1000}};
    // The fixed seed gives the same groups on every run, so a reported trial can be repeated.
    std::mt19937 rng(14);
    for (const Shape &s : shapes) {
        for (const PlanCosts &c : costs) {
            for (int trial = 0; trial < 40; ++trial) {
                QList<PlcVar> group;
                // At most 11 pieces, so at most 1024 cuts.
                const int n = 1 + int(rng() % 11);
                for (int k = 0; k < n; ++k) {
                    const int32_t count = 1 + int32_t(rng() % uint32_t(s.maxCount));
                    const int32_t address = s.lo + int32_t(rng() % uint32_t(s.hi - s.lo - count));
                    group.append(support::ReadVar(s.area, address, count));
                }
                SortByAddress(group);
                QList<PlcVar> blocks;
                PlanTimeBlocks(blocks, group, s.limit, c);
                // Needed beside the cost check, since a plan that dropped a piece would look
                // cheaper.
                for (const PlcVar &piece : group)
                    EXPECT_TRUE(Covers(blocks, piece)) << s.area << " " << piece.address;
                for (const PlcVar &b : blocks)
                    EXPECT_LE(b.count, s.limit);
                // Costs are compared, not blocks, because different cuts can cost the same.
                EXPECT_EQ(PlanCost(blocks, c), BruteForce(group, s.limit, c))
                    << "area " << s.area << " trial " << trial;
            }
        }
    }
}

// D0 and D60 in one request of 61 registers, or two of one each: the turnaround decides.
TEST(ReadPlanTest, GapsAreReadOnlyWhenARequestCostsMore)
{
    QList<PlcVar> group{support::ReadVar(AreaD, 0, 1), support::ReadVar(AreaD, 60, 1)};
    struct {
        PlanCosts c;
        int blocks;
    } cases[] = {
        {{28, 2}, 2},  // a gap of 59 registers costs 118 data bytes, a request 28
        {{500, 2}, 1},
    };
    // With {28, 2} two requests cost 2 x 28 + 8 = 64 and one costs 28 + 244 = 272. With {500, 2}
    // it is 1008 against 744, so the gap is read.
    for (const auto &k : cases) {
        QList<PlcVar> blocks;
        EXPECT_EQ(PlanTimeBlocks(blocks, group, 64, k.c), k.blocks);
        if (k.blocks == 1) {
            EXPECT_EQ(blocks.first().count, 61);
        }
    }
}

}  // namespace
