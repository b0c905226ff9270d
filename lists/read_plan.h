// The time plan of the read-list rebuild: within one group, the blocks that take the least line
// time per cycle rather than the fewest requests.
#ifndef DVP_READ_PLAN_H
#define DVP_READ_PLAN_H

#include "dvpdriver.h"

#include <QList>

namespace dvp {

// Line time of one read request and its reply: requestNs for a request whose reply carries no
// data (both frames' characters times the character time, plus the PLC's turnaround and, in
// RTU, the frame gap before the request), and perDataByteNs for each data byte of the reply. A
// block that crosses its area's seam goes out as two requests and costs requestNs twice.
struct PlanCosts {
    int64_t requestNs = 0;
    int64_t perDataByteNs = 0;
};

// Merges a group sorted by address (as MergeWordBlocks / MergeBitBlocks take it) into the
// blocks of least total cost, each within `limit` units (registers, counters, or 8-bit groups
// for a bit area); appends them to `readList` and returns its entry count.
//
// Exact over the ways to cut the sorted pieces into runs, one block per run. Pieces inside the
// union of those before them are dropped first (any block that reads them needs them not), so
// the rest have rising ends and a run's block spans from its first piece's start to its last
// piece's end. The cost of a block is then linear in its two ends, and the best run ending at
// each piece is a minimum over a window of earlier starts, kept in monotone queues (one for
// starts below the seam, whose blocks cost a second request when they end past it): O(n) time
// and memory per group after the sort.
int32_t PlanTimeBlocks(QList<PlcVar> &readList, const QList<PlcVar> &group, int32_t limit,
                       const PlanCosts &costs);

}  // namespace dvp

#endif
