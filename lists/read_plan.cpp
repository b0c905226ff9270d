#include "lists/read_plan.h"

#include "lists/registration.h"
#include "protocol/area_table.h"

#include <deque>
#include <limits>
#include <vector>

namespace dvp {

namespace {

// A piece reduced to what the cost needs, in data-byte positions of the reply: a block from
// piece i to piece j carries end(j) - start(i) bytes.
struct Piece {
    int index;          // in the group
    int64_t first;      // first element read (bit areas: down to a multiple of 8)
    int64_t end;        // one past the last element
    int64_t startByte;  // first * bytes per unit, or first / 8
    int64_t endByte;
};

// Sliding-window minimum of best[i] - perByte * startByte(i) over the pieces i in a window.
class WindowMin {
public:
    void Push(int i, int64_t key)
    {
        // Ties keep the older piece: the wider block, fewer requests.
        while (!q.empty() && q.back().second > key)
            q.pop_back();
        q.emplace_back(i, key);
    }
    void DropBefore(int lo)
    {
        while (!q.empty() && q.front().first < lo)
            q.pop_front();
    }
    bool Empty() const { return q.empty(); }
    int Index() const { return q.front().first; }
    int64_t Key() const { return q.front().second; }

private:
    std::deque<std::pair<int, int64_t>> q;
};

}  // namespace

int32_t PlanTimeBlocks(QList<PlcVar> &readList, const QList<PlcVar> &group, int32_t limit,
                       const PlanCosts &costs)
{
    if (group.isEmpty())
        return readList.size();
    const int32_t area = group.first().areaType;
    const bool bits = IsBitArea(area);
    const int64_t unitBytes = ReplyBytesPerUnit(area);
    const int64_t span = bits ? 8 * int64_t(limit) : limit;
    const int64_t seam = SeamOf(area);

    std::vector<Piece> pieces;
    pieces.reserve(size_t(group.size()));
    int64_t covered = std::numeric_limits<int64_t>::min();
    for (int k = 0; k < group.size(); ++k) {
        const PlcVar &v = group.at(k);
        const int64_t end = int64_t(v.address) + v.count;
        if (end <= covered)
            continue;
        covered = end;
        Piece p;
        p.index = k;
        p.first = bits ? v.address - v.address % 8 : v.address;
        p.end = end;
        p.startByte = bits ? p.first / 8 : p.first * unitBytes;
        p.endByte = bits ? (end + 7) / 8 : end * unitBytes;
        pieces.push_back(p);
    }

    const int n = int(pieces.size());
    std::vector<int64_t> best(size_t(n) + 1, 0);
    std::vector<int> runStart(size_t(n), 0);
    WindowMin below, above;  // runs starting below the seam, and at or past it
    int lo = 0;
    for (int j = 0; j < n; ++j) {
        const Piece &pj = pieces[size_t(j)];
        const int64_t key = best[size_t(j)] - costs.perDataByteNs * pj.startByte;
        if (seam > 0 && pj.first >= seam)
            above.Push(j, key);
        else
            below.Push(j, key);
        while (lo < j && pj.end - pieces[size_t(lo)].first > span)
            ++lo;
        below.DropBefore(lo);
        above.DropBefore(lo);

        const int64_t data = costs.perDataByteNs * pj.endByte;
        const bool belowCrosses = seam > 0 && pj.end > seam;
        int64_t bestCost = std::numeric_limits<int64_t>::max();
        int from = j;
        if (!below.Empty()) {
            bestCost = below.Key() + data + costs.requestNs * (belowCrosses ? 2 : 1);
            from = below.Index();
        }
        if (!above.Empty()) {
            const int64_t c = above.Key() + data + costs.requestNs;
            if (c < bestCost || (c == bestCost && above.Index() < from)) {
                bestCost = c;
                from = above.Index();
            }
        }
        best[size_t(j) + 1] = bestCost;
        runStart[size_t(j)] = from;
    }

    // Runs from the back, appended front to back.
    std::vector<std::pair<int, int>> runs;
    for (int j = n - 1; j >= 0; j = runStart[size_t(j)] - 1)
        runs.emplace_back(runStart[size_t(j)], j);
    for (auto r = runs.rbegin(); r != runs.rend(); ++r) {
        const Piece &a = pieces[size_t(r->first)];
        const Piece &b = pieces[size_t(r->second)];
        PlcVar block = group.at(a.index);
        block.address = int32_t(a.first);
        block.count = int32_t(bits ? b.endByte - a.startByte : b.end - a.first);
        AppendReadVar(readList, block);
    }
    return readList.size();
}

}  // namespace dvp
