/*
 * Turns the host's variable definitions into the blocks the driver reads. RebuildReadList resolves
 * each address to an element range, clips it to the area, cuts it into pieces through one reused
 * template and drops the pieces into groups. Each group is then sorted and merged, or handed to
 * PlanTimeBlocks when costs are given, and its blocks go to the end of the read list. The merges
 * need sorted input, and groups are handled one at a time, so a block never spans two areas or
 * stations.
 */
#include "lists/read_list_rebuild.h"

#include "lists/address_conversion.h"
#include "lists/registration.h"
#include "protocol/area_table.h"

#include <QHash>
#include <QPair>
#include <algorithm>

namespace dvp {

namespace {

void AppendPiece(PlcVar &tmpl, int64_t address, int64_t count, QList<PlcVar> &group)
{
    // Overwrites the caller's template, so a splitter must save its start address before the first
    // call; the other fields carry over to the copy.
    tmpl.address = int32_t(address);
    tmpl.count = int32_t(count);
    group.append(tmpl);
}

// Single-station groups, in merge order: one per area in code order, and right after an area
// with a seam a second one for its variables that reach the seam (the read request cuts such
// blocks in two). A variable reaches it when it covers the last element below the seam, its
// count taken as 8-bit groups in a bit area.
int SingleStationGroup(int32_t areaType, int64_t index, int64_t count)
{
    int group = 0;
    for (int32_t type = 0; type < areaType; ++type)
        group += SeamOf(type) > 0 ? 2 : 1;
    // With a seam at 100, lastBelow is 99: a bit variable at 90 with count 2 spans 16 elements,
    // covers 99 and goes to the second group. Without a seam lastBelow is -1 and nothing reaches
    // it.
    const int64_t lastBelow = int64_t(SeamOf(areaType)) - 1;
    const int64_t span = IsBitArea(areaType) ? 8 * count : count;
    const bool reaches = lastBelow >= 0 && index <= lastBelow && index + span > lastBelow;
    return reaches ? group + 1 : group;
}

int SingleStationGroups()
{
    // Relies on area codes running from 1 without a gap, since the first code FindArea does not
    // know ends the count.
    int32_t last = 0;
    while (FindArea(last + 1))
        ++last;
    return SingleStationGroup(last, 0, 0) + 1;
}

}  // namespace

void SplitIntoBlocks(int64_t total, int32_t size, PlcVar &tmpl, QList<PlcVar> &group)
{
    if (total <= 0 || size <= 0)
        return;
    const int64_t start = tmpl.address;
    // A total of 25 from address 100 with size 10 gives 100/10, 110/10 and 120/5.
    for (int64_t done = 0; done < total; done += size)
        AppendPiece(tmpl, start + done, std::min<int64_t>(size, total - done), group);
}

void SplitBitsIntoBlocks(int64_t total, int32_t size, PlcVar &tmpl, QList<PlcVar> &group)
{
    if (total <= 0 || size <= 0)
        return;
    // For start 13, size 16 and total 30 the pieces are 11 bits at 13, 16 at 24 and 3 at 40. The
    // double modulo keeps the remainder in 0..7 for a negative start too.
    const int64_t start = tmpl.address;
    // The first piece ends where its last 8-bit group ends, so it never needs one group more.
    int64_t first = std::max<int64_t>(size - ((start % 8) + 8) % 8, 1);
    for (int64_t done = 0; done < total;) {
        const int64_t n = std::min<int64_t>(done == 0 ? first : size, total - done);
        AppendPiece(tmpl, start + done, n, group);
        done += n;
    }
}

void SortByAddress(QList<PlcVar> &group)
{
    std::stable_sort(group.begin(), group.end(),
                     [](const PlcVar &a, const PlcVar &b) { return a.address < b.address; });
}

int32_t MergeWordBlocks(QList<PlcVar> &readList, const QList<PlcVar> &group, int32_t span)
{
    int64_t blockStart = 0, blockLen = 0;
    for (int i = 0; i < group.size(); ++i) {
        const PlcVar &v = group.at(i);
        const int64_t end = blockStart + blockLen;
        const int64_t vEnd = int64_t(v.address) + v.count;
        // The first piece always opens a block, because the last entry of readList may still
        // belong to the previous group.
        if (i > 0) {
            if (v.address < end && vEnd <= end)
                continue;
            // With span 10, a block of 4 at 0 and a piece of 2 at 6 become one block of 8, gap
            // included; a piece of 3 at 9 would need 12 and starts its own. Only the count
            // changes, so a block keeps the texts of its first piece.
            const int64_t newLen = vEnd - blockStart;
            if (newLen <= span) {
                readList.last().count = int32_t(newLen);
                blockLen = newLen;
                continue;
            }
        }
        AppendReadVar(readList, v);
        blockStart = v.address;
        blockLen = v.count;
    }
    return readList.size();
}

int32_t MergeBitBlocks(QList<PlcVar> &readList, const QList<PlcVar> &group, int32_t span)
{
    int64_t blockStart = 0, blockBytes = 0;
    for (int i = 0; i < group.size(); ++i) {
        const PlcVar &v = group.at(i);
        const int64_t vEnd = int64_t(v.address) + v.count;
        if (i > 0) {
            const int64_t end = blockStart + 8 * blockBytes;
            if (v.address < end && vEnd <= end)
                continue;
            const int64_t newBits = vEnd - blockStart;
            if (newBits <= span) {
                // Rounding up to whole groups cannot pass the span as long as the span is a
                // multiple of 8.
                blockBytes = (newBits + 7) / 8;
                readList.last().count = int32_t(blockBytes);
                continue;
            }
        }
        // A piece of 5 bits at 13 becomes address 8 with 2 groups, covering bits 8 to 23. From
        // here on the count means groups, no longer bits.
        const int64_t a = v.address;
        PlcVar block = v;
        block.address = int32_t(a - a % 8);
        block.count = int32_t((a % 8 + v.count + 7) / 8);
        AppendReadVar(readList, block);
        blockStart = block.address;
        blockBytes = block.count;
    }
    return readList.size();
}

int32_t RebuildReadList(QList<PlcVar> &readList, const QList<VarDef *> &defs, const ComInfo &info,
                        const PlanCosts *timePlan)
{
    readList.clear();
    if (defs.isEmpty())
        return 0;

    const bool multi = info.multiStation != 0;
    const int32_t m = info.maxPerRequest;

    // Shared by all definitions: the fields set here stay constant, the rest must be set again for
    // each definition because splitting changes address and count.
    PlcVar tmpl;
    tmpl.clientKind = 0;
    tmpl.clientId = -1;
    tmpl.direction = 0;
    tmpl.forwardFlag = info.forwardMode;
    tmpl.ownerNode = info.localNode;

    // Single-station: the fixed groups of SingleStationGroup. Multi-station: one group per (area,
    // station) in order of first occurrence.
    QList<QList<PlcVar>> groups;
    QHash<QPair<int32_t, int32_t>, int> groupOf;  // (area, station) -> index in groups
    if (!multi)
        for (int g = 0, n = SingleStationGroups(); g < n; ++g)
            groups.append(QList<PlcVar>());

    for (const VarDef *d : defs) {
        if (!d)
            continue;
        const int32_t area = d->areaType;
        if (!FindArea(area))
            continue;
        const int32_t index = AddressTextToIndex(area, d->addressText);
        if (index < 0)
            continue;
        // Only elements inside the area are ever read.
        const ElementRange r = ClipToArea(area, index, d->count);
        if (r.n == 0)
            continue;

        tmpl.areaType = area;
        tmpl.hostText = d->hostText;
        tmpl.addressText = d->addressText;
        tmpl.station = multi ? int32_t(d->station) : info.defaultStation;
        tmpl.address = index;
        tmpl.count = int32_t(r.n);

        // Taken only after a possible append to groups, which could move the elements and leave an
        // earlier pointer dangling.
        QList<PlcVar> *group = nullptr;
        if (multi) {
            const QPair<int32_t, int32_t> key(area, tmpl.station);
            auto it = groupOf.constFind(key);
            if (it == groupOf.constEnd()) {
                groups.append(QList<PlcVar>());
                it = groupOf.insert(key, groups.size() - 1);
            }
            group = &groups[it.value()];
        } else {
            // The group follows from the declared count, not the clipped r.n, and all pieces of
            // the variable go there together.
            group = &groups[SingleStationGroup(area, index, d->count)];
        }

        const int32_t limit = RequestLimit(area, m);
        if (IsBitArea(area))
            SplitBitsIntoBlocks(r.n, 8 * limit, tmpl, *group);
        else if (IsDwordArea(area) && !multi)
            // Single-station counters are cut into half blocks and merged up to the full limit.
            SplitIntoBlocks(r.n, std::max(limit / 2, int32_t(1)), tmpl, *group);
        else
            SplitIntoBlocks(r.n, limit, tmpl, *group);
    }

    for (int g = 0; g < groups.size(); ++g) {
        QList<PlcVar> &group = groups[g];
        if (group.isEmpty())
            continue;
        // Must come before the sort, whose stability then keeps the reversed order: of two pieces
        // at one address, the later definition comes first and gives a block starting there its
        // texts.
        if (multi)
            std::reverse(group.begin(), group.end());  // newest first among equal addresses
        SortByAddress(group);
        // Every piece in a group has the same area, so the first one stands for all.
        const int32_t area = group.first().areaType;
        const int32_t limit = RequestLimit(area, m);
        if (timePlan)
            PlanTimeBlocks(readList, group, limit, *timePlan);
        else if (IsBitArea(area))
            MergeBitBlocks(readList, group, 8 * limit);
        else
            MergeWordBlocks(readList, group, limit);
    }
    return multi ? readList.size() : 0;
}

}  // namespace dvp
