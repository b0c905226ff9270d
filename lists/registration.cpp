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

int32_t WriteRequestLimit(int32_t areaType, int32_t maxPerRequest)
{
    if (!IsDwordArea(areaType))
        return RequestLimit(areaType, maxPerRequest);
    const int32_t m = std::max(maxPerRequest, int32_t(1));
    const int32_t halves = HalvesPerElement(areaType);
    return std::max(std::min(m, halves * kMaxCounters) / halves, int32_t(1));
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

// The entry behind the head that var folds into, or -1. From the tail toward the head: an
// equal job reached before any overlapping one is the newest write to those elements, so its
// place in the queue is still right for new values.
int FoldTarget(const QList<PlcVar> &writes, const PlcVar &var)
{
    for (int i = writes.size() - 1; i >= 1; --i) {
        if (SameJob(writes.at(i), var))
            return i;
        if (Overlaps(writes.at(i), var))
            break;
    }
    return -1;
}

uint8_t DataByte(const QByteArray &data, int64_t i)
{
    return i >= 0 && i < data.size() ? uint8_t(data[int(i)]) : 0;
}

QByteArray DataSlice(const QByteArray &data, int64_t from, int64_t n)
{
    QByteArray slice(int(n), '\0');
    for (int64_t i = 0; i < n; ++i)
        slice[int(i)] = char(DataByte(data, from + i));
    return slice;
}

bool PendingOnceRead(const QList<PlcVar> &onceReads, const PlcVar &block)
{
    for (int i = 1; i < onceReads.size(); ++i) {
        const PlcVar &e = onceReads.at(i);
        if (e.clientKind == block.clientKind && e.clientId == block.clientId
            && e.station == block.station && e.areaType == block.areaType
            && e.address == block.address && e.count == block.count)
            return true;
    }
    return false;
}

}  // namespace

int32_t AppendWriteJob(QList<PlcVar> &writes, const PlcVar &var, int32_t direct)
{
    const int n = writes.size();
    if (direct == 1 || n <= 1) {
        writes.append(var);
        return writes.size();
    }
    const int target = FoldTarget(writes, var);
    if (target >= 0) {
        writes[target] = var;
        return writes.size();
    }
    if (n >= kListCap)
        return 0;  // dropped: the caller must not take it for queued
    writes.append(var);
    return writes.size();
}

QList<PlcVar> WriteJobs(const PlcVar &tmpl, int32_t index, const QByteArray &data, int32_t count,
                        int32_t maxPerRequest)
{
    QList<PlcVar> jobs;
    const int32_t area = tmpl.areaType;
    const int64_t elements = ElementCount(area);
    const int64_t step = WriteRequestLimit(area, maxPerRequest);
    if (!IsWritableArea(area) || index < 0 || count < 1)
        return jobs;
    PlcVar job = tmpl;
    if (IsBitArea(area)) {
        const int64_t n = std::min<int64_t>(count, elements - index);
        for (int64_t i = 0; i < n; ++i) {
            job.address = int32_t(index + i);
            job.count = 1;
            job.data = QByteArray(1, char(DataByte(data, i)));
            jobs.append(job);
        }
    } else if (!IsDwordArea(area)) {
        const int64_t n = std::min<int64_t>(count, elements - index);
        for (int64_t done = 0; done < n; done += step) {
            const int64_t k = std::min(step, n - done);
            job.address = int32_t(index + done);
            job.count = int32_t(k);
            job.data = DataSlice(data, 2 * done, 2 * k);
            jobs.append(job);
        }
    } else {
        const int32_t halves = HalvesPerElement(area);
        const int64_t n = std::min<int64_t>(count / halves, elements - index);
        for (int64_t done = 0; done < n; done += step) {
            const int64_t k = std::min(step, n - done);
            job.address = int32_t(index + done);
            job.count = int32_t(halves * k);
            job.data = DataSlice(data, 4 * done, 4 * k);
            jobs.append(job);
        }
    }
    return jobs;
}

int32_t AppendWriteJobs(QList<PlcVar> &writes, const QList<PlcVar> &jobs)
{
    // The jobs of one call write disjoint elements, so none of them folds into or blocks the
    // fold of another: which ones fold can be told before any is appended. Below two entries
    // nothing folds (the head is never changed).
    const int n = writes.size();
    int fresh = 0;
    for (const PlcVar &j : jobs)
        fresh += n <= 1 || FoldTarget(writes, j) < 0 ? 1 : 0;
    if (fresh > 0 && n + fresh > kListCap)
        return 0;
    for (const PlcVar &j : jobs)
        AppendWriteJob(writes, j, 0);
    return writes.size();
}

bool AppendOnceReadBlocks(QList<PlcVar> &onceReads, const PlcVar &tmpl,
                          const QList<OnceReadBlock> &blocks)
{
    // A request's blocks are distinct, so only blocks queued before the call can make one of
    // them pending; below two entries none is looked for.
    const int n = onceReads.size();
    QList<PlcVar> fresh;
    PlcVar block = tmpl;
    for (const OnceReadBlock &b : blocks) {
        block.address = b.address;
        block.count = b.count;
        if (n <= 1 || !PendingOnceRead(onceReads, block))
            fresh.append(block);
    }
    if (!fresh.isEmpty() && n + fresh.size() > kListCap)
        return false;
    onceReads.append(fresh);
    return true;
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
