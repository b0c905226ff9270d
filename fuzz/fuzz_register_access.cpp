// SetRegisterData and GetRegisterData with any area code, address text, station, count and
// data, in both write modes and both station modes, with the link failing or not. Checked:
// only the addressed elements change, each to the value its bytes give; values read back are
// the image's; elements outside the area read as 0; the caller's bytes beyond the read are
// kept; queued write jobs lie inside their area and carry the bytes of their own elements.
#include "core/test_access.h"
#include "fuzz_support.h"

#include "lists/address_conversion.h"
#include "lists/registration.h"

using namespace dvp;

using namespace fuzz;

namespace {

// Bytes one element takes in the caller's array: 1 for a bit, 4 for an AreaCDword counter, 2 for a
// register. Three counters therefore span 12 bytes, three registers 6.
int64_t Width(int32_t area)
{
    if (IsBit(area))
        return 1;
    return area == AreaCDword ? 4 : 2;
}

// Elements a count names: counters for AreaCDword (count in halves), otherwise the count.
int64_t Elements(int32_t area, int32_t count)
{
    // Zero and negative counts name no element, so the ranges built from them are empty. An odd
    // AreaCDword count loses its last half: 7 halves name 3 counters.
    if (count <= 0)
        return 0;
    return area == AreaCDword ? count / 2 : count;
}

// Bytes past the end read as 0, which lets a job's padding be compared without a length test. The
// index must not be negative, as just the upper end is tested.
uint8_t At(const QByteArray &b, int64_t i)
{
    return i < b.size() ? uint8_t(b[int(i)]) : 0;
}

// The value element i of a write takes from its bytes, or false when they do not cover it.
bool ValueFromBytes(int32_t area, const QByteArray &data, int64_t i, int64_t *value)
{
    const int64_t w = Width(area);
    // An element counts as covered when all its bytes are there: 7 bytes cover registers 0 to 2,
    // while register 3 would need 8. On false, *value is left as it was.
    if ((i + 1) * w > data.size())
        return false;
    // A bit is set by the byte value 1 alone; 2 or 255 gives 0. Wider elements are little-endian
    // and signed: the bytes 34 12 (hex) give 0x1234, and FF FF gives -1.
    if (IsBit(area))
        *value = At(data, i) == 1 ? 1 : 0;
    else if (area == AreaCDword)
        *value =
            int32_t(uint32_t(At(data, 4 * i)) | uint32_t(At(data, 4 * i + 1)) << 8
                    | uint32_t(At(data, 4 * i + 2)) << 16 | uint32_t(At(data, 4 * i + 3)) << 24);
    else
        *value = int16_t(uint16_t(At(data, 2 * i) | At(data, 2 * i + 1) << 8));
    return true;
}

// Checks one job against the call that queued it. index is the element the call's address text
// named, so job.address - index is the job's offset into the caller's data, in elements.
void CheckQueuedJob(const PlcVar &job, const ComInfo &info, int32_t index, const QByteArray &data,
                    int32_t station)
{
    FUZZ_CHECK(job.direction == 1, "queued write has direction %d", job.direction);
    FUZZ_CHECK(job.areaType >= AreaY && job.areaType <= AreaCDword, "queued write to area %d",
               job.areaType);
    // The area has been checked by now, so the range and the area's size can be worked out for it.
    // r.end is exclusive and may equal the element count.
    const Range r = WriteRange(job);
    FUZZ_CHECK(job.count >= 1 && job.address >= 0 && r.end <= AreaElementCount(job.areaType),
               "queued write area %d address %d count %d", job.areaType, job.address, job.count);
    FUZZ_CHECK(job.station == (info.multiStation ? station : info.defaultStation),
               "queued write station %d", job.station);
    // Bits are queued one to a job, each with its raw byte, not reduced to 0 or 1. With index 10,
    // the job at address 12 must carry data byte 2.
    if (IsBit(job.areaType)) {
        FUZZ_CHECK(job.count == 1 && job.data.size() == 1, "bit job count %d data %d", job.count,
                   int(job.data.size()));
        FUZZ_CHECK(uint8_t(job.data[0]) == At(data, int64_t(job.address) - index),
                   "bit job at %d carries the wrong byte", job.address);
        return;
    }
    const int64_t w = Width(job.areaType);
    // The limit counts registers, or counters for AreaCDword (whose count is in halves).
    const int32_t limit = std::min(std::max(info.maxPerRequest, 1),
                                   job.areaType == AreaCDword ? kMaxCounters : kMaxRegisters);
    const int64_t n = Elements(job.areaType, job.count);
    FUZZ_CHECK(n <= limit, "write job of %lld elements, limit %d", (long long)n, limit);
    FUZZ_CHECK(job.areaType != AreaCDword || job.count % 2 == 0, "counter write of %d halves",
               job.count);
    // This size test has to come before the byte comparison: At gives 0 past the end, so a job
    // that is too short would otherwise match zero bytes in the caller's data.
    FUZZ_CHECK(job.data.size() >= n * w, "write job of %lld elements carries %d bytes",
               (long long)n, int(job.data.size()));
    // Each element's bytes are the caller's bytes for that element (0 past their end).
    const int64_t first = int64_t(job.address) - index;
    // For registers with index 100, a job at address 110 has first = 10, so its byte 0 is compared
    // with the caller's byte 20.
    for (int64_t i = 0; i < n * w; ++i)
        FUZZ_CHECK(At(job.data, i) == At(data, first * w + i),
                   "write job area %d at %d: byte %lld is not the caller's", job.areaType,
                   job.address, (long long)i);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    DriverUnderTest under(in);
    Delta_DVP_Series &d = *under.driver;
    ComInfo &info = under.info;
    auto before = std::make_unique<RegisterImage>();

    // The driver and its settings live on from one operation to the next, so later calls meet the
    // queue and image that earlier ones left behind.
    for (int op = 0; op < 32 && in.remaining_bytes() > 0; ++op) {
        // 0 flips the link state, 1 changes settings, 2 to 5 read and 6 to 9 write.
        const int kind = in.ConsumeIntegralInRange(0, 9);
        if (kind == 0) {
            dvp::Access(d).SetLastReplyFailed(!dvp::Access(d).LastReplyFailed());
            continue;
        }
        if (kind == 1) {
            // Mode 2 queues writes. Any other mode goes straight back to 2, so queueing keeps
            // recurring; from 2 the draw may land on 2 again.
            info.writeMode = info.writeMode == 2 ? in.ConsumeIntegralInRange(-1, 3) : 2;
            info.multiStation = in.ConsumeIntegralInRange(0, 2) == 0;
            info.maxPerRequest = EdgeInt(in, -1, 300);
            continue;
        }
        const int32_t area = in.ConsumeIntegralInRange(0, 9) == 0 ? EdgeInt(in, -1, 10)
                                                                  : in.ConsumeIntegralInRange(0, 9);
        const QString text = EdgeText(in, area);
        const int32_t station = in.ConsumeIntegralInRange(0, 5) == 0
                                    ? EdgeInt(in, 0, 256)
                                    : in.ConsumeIntegralInRange(0, 3);
        const int32_t count = in.ConsumeIntegralInRange(0, 5) == 0
                                  ? EdgeInt(in, -1, 20000)
                                  : in.ConsumeIntegralInRange(0, 300);
        // The same index serves as the expected result for both calls: when it is negative they
        // must return 0 and change nothing.
        const int32_t index = AddressTextToIndex(area, text);
        const bool known = area >= AreaX && area <= AreaCDword;
        const int64_t n = known ? Elements(area, count) : 0;
        const int entries = dvp::Access(d).Stations().size();
        *before = dvp::Access(d).Image();

        if (kind <= 5) {
            // The array starts with arbitrary bytes, so that bytes the read should leave alone can
            // be told from bytes it wrote.
            QByteArray values = Bytes(in, 64);
            const QByteArray original = values;
            const int32_t r =
                d.GetRegisterData(QStringLiteral("h"), area, text, station, values, count);
            // No range is allowed to change here, as a read must leave the image as it was.
            CheckImageChanges(*before, dvp::Access(d).Image(), {}, "GetRegisterData");
            CheckStationEntries(dvp::Access(d).Stations(), entries);
            if (index < 0) {
                FUZZ_CHECK(r == 0 && values == original, "read of index %d: %d", index, r);
                continue;
            }
            FUZZ_CHECK(r == 1, "read returned %d", r);
            if (!known)
                continue;
            const int64_t w = Width(area);
            // The array may grow to the size of the read but no further: 3 registers read into 2
            // bytes give at most 6, and into 10 bytes at most 10.
            FUZZ_CHECK(values.size() <= std::max<int64_t>(original.size(), n * w),
                       "read of %lld elements grew the array to %d", (long long)n,
                       int(values.size()));
            for (int64_t p = n * w; p < original.size(); ++p)
                FUZZ_CHECK(values[int(p)] == original[int(p)], "byte %lld after the read changed",
                           (long long)p);
            const int64_t elements = AreaElementCount(area);
            for (int64_t i = 0; i < n && (i + 1) * w <= values.size(); ++i) {
                const int64_t e = int64_t(index) + i;
                int64_t got = 0;
                QByteArray piece = values.mid(int(i * w), int(w));
                ValueFromBytes(area, piece, 0, &got);
                // The raw byte is tested because ValueFromBytes turns anything but 1 into 0 and
                // would hide a stray value.
                if (IsBit(area))
                    FUZZ_CHECK(piece.at(0) == 0 || piece.at(0) == 1, "bit read as %d",
                               int(piece.at(0)));
                if (e >= elements) {
                    FUZZ_CHECK(got == 0, "element %lld past the end reads %lld", (long long)e,
                               (long long)got);
                } else if (!info.multiStation) {
                    // The comparison with the image is made in single-station mode alone; the zero
                    // rule past the area's end holds in both modes.
                    FUZZ_CHECK(got == ElementValue(dvp::Access(d).Image(), area, e),
                               "element %lld reads %lld, image holds %lld", (long long)e,
                               (long long)got,
                               (long long)ElementValue(dvp::Access(d).Image(), area, e));
                }
            }
            // Every element inside the area is delivered, up to the area's end.
            const int64_t inside = std::max<int64_t>(0, std::min<int64_t>(n, elements - index));
            // In an area of 100 elements, a read of 5 registers from index 98 has 2 inside and
            // must give at least 4 bytes. A start past the end makes the difference negative,
            // hence the clamp to 0.
            FUZZ_CHECK(values.size() >= inside * w,
                       "read of %lld elements inside the area gave %d bytes", (long long)inside,
                       int(values.size()));
            continue;
        }

        const QByteArray bytes = Bytes(in, 300);
        const int32_t ck = EdgeInt(in, 0, 14);
        // Copied before the call, so that the jobs it adds or alters can be found afterwards.
        const QList<PlcVar> writesBefore = dvp::Access(d).WriteList();
        const int32_t r = d.SetRegisterData(QStringLiteral("h"), area, text, station, bytes, count,
                                            ck, in.ConsumeIntegral<int8_t>());
        CheckStationEntries(dvp::Access(d).Stations(), entries);
        if (index < 0) {
            FUZZ_CHECK(r == 0, "write of index %d returned %d", index, r);
            CheckImageChanges(*before, dvp::Access(d).Image(), {}, "refused SetRegisterData");
            continue;
        }
        const Range range{area, index, int64_t(index) + n};
        if (info.writeMode != 2) {
            FUZZ_CHECK(r == 1, "local write returned %d", r);
            CheckImageChanges(*before, dvp::Access(d).Image(), {range}, "local SetRegisterData");
            FUZZ_CHECK(dvp::Access(d).WriteList().size() == writesBefore.size(),
                       "local write queued a job");
            if (info.multiStation || !known)
                continue;
            // Five bytes with a count of 4 registers write elements 0 and 1; elements 2 and 3 are
            // not fully covered and must keep their earlier values.
            for (int64_t i = 0; i < n && index + i < AreaElementCount(area); ++i) {
                int64_t v = 0;
                const int64_t e = index + i;
                if (ValueFromBytes(area, bytes, i, &v))
                    FUZZ_CHECK(ElementValue(dvp::Access(d).Image(), area, e) == v,
                               "area %d element %lld holds %lld, written %lld", area, (long long)e,
                               (long long)ElementValue(dvp::Access(d).Image(), area, e),
                               (long long)v);
                else
                    FUZZ_CHECK(ElementValue(dvp::Access(d).Image(), area, e)
                                   == ElementValue(*before, area, e),
                               "uncovered element %lld changed", (long long)e);
            }
            continue;
        }
        // Queueing mode.
        const bool stores = dvp::Access(d).LastReplyFailed() && (IsBit(area) || ck != 13);
        // A queued write may touch the image just when the last reply failed and, outside the bit
        // areas, ck is not 13. This is checked before the refusal below, so it applies to refused
        // writes too.
        CheckImageChanges(*before, dvp::Access(d).Image(),
                          stores ? std::vector<Range>{range} : std::vector<Range>{},
                          "queued SetRegisterData");
        // AreaX can be written locally but not queued, so the lower bound here is AreaY.
        if (area < AreaY || area > AreaCDword || count < 1) {
            FUZZ_CHECK(r == 0, "queued write area %d count %d returned %d", area, count, r);
            FUZZ_CHECK(dvp::Access(d).WriteList().size() == writesBefore.size(),
                       "refused write queued a job");
            continue;
        }
        // A nonzero result is the length of the list after the call.
        FUZZ_CHECK(r == 0 || r == dvp::Access(d).WriteList().size(),
                   "queued write returned %d, list %d", r, int(dvp::Access(d).WriteList().size()));
        // A list already longer than the cap is tolerated but must not grow.
        FUZZ_CHECK(dvp::Access(d).WriteList().size()
                       <= std::max(kListCap, int(writesBefore.size())),
                   "write list %d", int(dvp::Access(d).WriteList().size()));
        for (int i = 0; i < dvp::Access(d).WriteList().size(); ++i) {
            const PlcVar &job = dvp::Access(d).WriteList().at(i);
            const bool same = i < writesBefore.size() && writesBefore.at(i).address == job.address
                              && writesBefore.at(i).count == job.count
                              && writesBefore.at(i).data == job.data
                              && writesBefore.at(i).areaType == job.areaType
                              && writesBefore.at(i).station == job.station;
            // Jobs unchanged at their position are skipped: they come from earlier calls, perhaps
            // under other settings, and this call's index, bytes and station do not describe them.
            if (!same)
                CheckQueuedJob(job, info, index, bytes, station);
        }
    }
    return 0;
}
