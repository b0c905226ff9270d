// Registration of cyclic reads, write jobs and one-shot reads into their lists. Nothing here
// locks: the driver holds the job queues' lock around every call.
#ifndef DVP_REGISTRATION_H
#define DVP_REGISTRATION_H

#include "dvpdriver.h"

#include <QList>

namespace dvp {

constexpr int kListCap = 1024;  // deduplicating appends stop here

// What one Modbus request can carry: its byte count is one byte, so at most 255 groups of 8
// bits, 127 registers or 63 32-bit counters.
constexpr int32_t kMaxBitGroups = 255;
constexpr int32_t kMaxRegisters = 127;
constexpr int32_t kMaxCounters = 63;

// Units one request of this area may carry: maxPerRequest below 1 counts as 1, and the result
// never exceeds the Modbus limit of the area's unit (8-bit groups, registers, counters).
int32_t RequestLimit(int32_t areaType, int32_t maxPerRequest);

// Registers or counters one write request of this area may carry: as RequestLimit, except that
// for AreaCDword maxPerRequest counts 16-bit halves, so whole counters of at most that many
// halves (at least one counter).
int32_t WriteRequestLimit(int32_t areaType, int32_t maxPerRequest);

// Elements of an area [start, start + count) that lie inside it, as [first, first + n); n is 0
// when none does. int64 so that no host value overflows.
struct ElementRange {
    int64_t first = 0;
    int64_t n = 0;
};
ElementRange ClipToArea(int32_t areaType, int64_t start, int64_t count);

// One block of a one-shot read: its first unit and its units (see OnceReadBlocks).
struct OnceReadBlock {
    int32_t address = 0;
    int32_t count = 0;
};

// The lock-free append of the read list; returns its entry count.
int32_t AppendReadVar(QList<PlcVar> &reads, const PlcVar &var);

// direct 1: append. Otherwise fold var into a pending entry behind the head with the same
// station, area, address and count, provided no entry behind that one touches any of the same
// elements (else the older write would overwrite the newer one in the PLC); failing that,
// append while the list holds fewer than kListCap entries. Returns the entry count, or 0 when
// the list was full and the job was dropped.
int32_t AppendWriteJob(QList<PlcVar> &writes, const PlcVar &var, int32_t direct);

// The one cut of a write into jobs: SetRegisterData's write of `count` units from element
// `index` (AreaCDword: 16-bit halves), copies of `tmpl` with address, count and data set, for
// areas 1 to 9. Only elements inside the area are written; values missing from `data` go out
// as 0. Bit areas: one job per bit. 16-bit areas: blocks of at most WriteRequestLimit registers.
// AreaCDword: an odd last half names no whole counter and is dropped; blocks of at most
// WriteRequestLimit counters, each job's count in halves and its address the counter its data
// belongs to. Empty for anything else.
QList<PlcVar> WriteJobs(const PlcVar &tmpl, int32_t index, const QByteArray &data, int32_t count,
                        int32_t maxPerRequest);

// The jobs of one SetRegisterData call, whole or not at all: appended (each deduplicated as
// AppendWriteJob does) when the entries they add all fit under kListCap, else nothing. Returns
// the entry count, or 0 when nothing was queued for want of room.
int32_t AppendWriteJobs(QList<PlcVar> &writes, const QList<PlcVar> &jobs);

// The blocks of one one-shot read, whole or not at all: `tmpl` with each block's address and
// count, appended unless an equal block (same requester, station, area, address and count) is
// pending behind the head, when the blocks to append all fit under kListCap. Returns false when
// nothing was queued for want of room.
bool AppendOnceReadBlocks(QList<PlcVar> &onceReads, const PlcVar &tmpl,
                          const QList<OnceReadBlock> &blocks);

// The blocks of a one-shot read, in the job shape the read requests take. `index` is the
// converted first element, `count` the host's count (bits, registers, or 16-bit halves for
// AreaCDword). The range is clipped to the area; nothing for a range with no element inside.
// Every block holds at most RequestLimit units.
QList<OnceReadBlock> OnceReadBlocks(int32_t areaType, int32_t index, int32_t count,
                                    int32_t maxPerRequest);

}  // namespace dvp

#endif
