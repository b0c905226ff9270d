// Rebuild of the read list from the host's variables: pieces no larger than one request, grouped
// by area (and station), sorted and merged into blocks. Nothing here locks: the driver holds
// the job queues' lock around the whole rebuild, so the loop never sees a half-built list.
#ifndef DVP_READ_LIST_REBUILD_H
#define DVP_READ_LIST_REBUILD_H

#include "dvpdriver.h"
#include "lists/read_plan.h"

#include <QList>

namespace dvp {

// Appends to `group` one copy of `tmpl` per piece of `total` units cut into pieces of at most
// `size` units, the first starting at tmpl.address. Leaves tmpl holding the last piece.
// Nothing for total <= 0 or size <= 0.
void SplitIntoBlocks(int64_t total, int32_t size, PlcVar &tmpl, QList<PlcVar> &group);
// As SplitIntoBlocks for bits, `size` a multiple of 8: every piece but the first starts on a
// multiple of 8, so each piece, widened to whole 8-bit groups, holds at most size / 8 groups.
void SplitBitsIntoBlocks(int64_t total, int32_t size, PlcVar &tmpl, QList<PlcVar> &group);

// Stable sort by address (equal addresses keep their order).
void SortByAddress(QList<PlcVar> &group);

// Merge a sorted group into `readList`: a piece already covered is skipped, the next one widens
// the block last appended while the block stays within `span` units (gaps are read too), else
// it starts a new block. Return readList's entry count afterwards.
// Word pieces count registers or counters; bit pieces count bits and bit blocks start on a
// multiple of 8 and count 8-bit groups, `span` in bits from the block's first bit.
int32_t MergeWordBlocks(QList<PlcVar> &readList, const QList<PlcVar> &group, int32_t span);
int32_t MergeBitBlocks(QList<PlcVar> &readList, const QList<PlcVar> &group, int32_t span);

// Replaces `readList` with the blocks made from `defs` (null entries are skipped). Returns the
// new entry count in multi-station mode, 0 in single-station mode. With `timePlan` each group's
// blocks are those PlanTimeBlocks chooses for those costs, else the merges above.
int32_t RebuildReadList(QList<PlcVar> &readList, const QList<VarDef *> &defs, const ComInfo &info,
                        const PlanCosts *timePlan = nullptr);

}  // namespace dvp

#endif
