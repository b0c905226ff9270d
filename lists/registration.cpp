#include "lists/registration.h"

#include "protocol/area_table.h"

#include <algorithm>

namespace dvp {

int32_t RequestLimit(int32_t areaType, int32_t maxPerRequest)
{
    const int32_t m = std::max(maxPerRequest, int32_t(1));
    if (IsBitArea(areaType))
        return std::min(m, kMaxBitGroups);
    if (IsDwordArea(areaType))
        return std::min(m, kMaxCounters);
    return std::min(m, kMaxRegisters);
}

ElementRange ClipToArea(int32_t areaType, int64_t start, int64_t count)
{
    const int64_t elements = ElementCount(areaType);
    const int64_t first = std::max<int64_t>(start, 0);
    const int64_t end = std::min<int64_t>(start + std::max<int64_t>(count, 0), elements);
    ElementRange r;
    if (end > first) {
        r.first = first;
        r.n = end - first;
    }
    return r;
}

int32_t AppendReadVar(QList<PlcVar> &reads, const PlcVar &var)
{
    reads.append(var);
    return reads.size();
}

namespace {

bool SameJob(const PlcVar &a, const PlcVar &b)
{
    return a.station == b.station && a.areaType == b.areaType && a.address == b.address
           && a.count == b.count;
}

// Elements a write job touches: bits and registers one per count, 32-bit counters one per two
// halves (an odd half still counts, so the test errs on the side of not folding).
ElementRange WriteElements(const PlcVar &job)
{
    const int32_t halves = HalvesPerElement(job.areaType);
    const int64_t n = (int64_t(job.count) + halves - 1) / halves;
    ElementRange r;
    if (n > 0) {
        r.first = job.address;
        r.n = n;
    }
    return r;
}

bool Overlaps(const PlcVar &a, const PlcVar &b)
{
    if (a.station != b.station || a.areaType != b.areaType)
        return false;
    const ElementRange ra = WriteElements(a), rb = WriteElements(b);
    return ra.n > 0 && rb.n > 0 && ra.first < rb.first + rb.n && rb.first < ra.first + ra.n;
}

}  // namespace

int32_t AppendWriteJob(QList<PlcVar> &writes, const PlcVar &var, int32_t direct)
{
    const int n = writes.size();
    if (direct == 1 || n <= 1) {
        writes.append(var);
        return writes.size();
    }
    // From the tail toward the head: an equal job reached before any overlapping one is the
    // newest write to those elements, so its place in the queue is still right for new values.
    for (int i = n - 1; i >= 1; --i) {
        if (SameJob(writes.at(i), var)) {
            writes[i] = var;
            return writes.size();
        }
        if (Overlaps(writes.at(i), var))
            break;
    }
    if (n < kListCap)
        writes.append(var);
    return writes.size();
}

void AppendOnceReadBlock(QList<PlcVar> &onceReads, const PlcVar &block)
{
    const int n = onceReads.size();
    if (n <= 1) {
        onceReads.append(block);
        return;
    }
    for (int i = 1; i < n; ++i) {
        const PlcVar &e = onceReads.at(i);
        if (e.clientKind == block.clientKind && e.clientId == block.clientId
            && e.station == block.station && e.areaType == block.areaType
            && e.address == block.address && e.count == block.count)
            return;
    }
    if (n < kListCap)
        onceReads.append(block);
}

QList<OnceReadBlock> OnceReadBlocks(int32_t areaType, int32_t index, int32_t count,
                                    int32_t maxPerRequest)
{
    QList<OnceReadBlock> blocks;
    const int64_t limit = RequestLimit(areaType, maxPerRequest);
    int64_t start = 0, units = 0, step = limit;
    if (IsBitArea(areaType)) {
        const ElementRange bits = ClipToArea(areaType, index, count);
        if (bits.n == 0)
            return blocks;
        start = bits.first - bits.first % 8;
        units = (bits.first % 8 + bits.n + 7) / 8;
        step = 8 * limit;
    } else if (IsDwordArea(areaType)) {
        const ElementRange counters =
            ClipToArea(areaType, index, int64_t(count) / HalvesPerElement(areaType));
        start = counters.first;
        units = counters.n;
    } else {
        // Codes without an area clip to nothing.
        const ElementRange regs = ClipToArea(areaType, index, count);
        start = regs.first;
        units = regs.n;
    }
    for (int64_t done = 0, b = 0; done < units; done += limit, ++b) {
        OnceReadBlock block;
        block.address = int32_t(start + b * step);
        block.count = int32_t(std::min(limit, units - done));
        blocks.append(block);
    }
    return blocks;
}

}  // namespace dvp
