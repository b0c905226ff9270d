// Checks shared by the fuzz targets. The ten image arrays sit side by side in one object, so an
// overrun from one area into the next is invisible to AddressSanitizer; these checks compare the
// image before and after each call and fail when an element changed outside the range the call
// was allowed to touch.
#ifndef DVP_FUZZ_SUPPORT_H
#define DVP_FUZZ_SUPPORT_H

#include "core/delta_dvp_series.h"
#include "registers/register_store.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#define FUZZ_CHECK(cond, ...)                                                                \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            std::fprintf(stderr, "check failed at %s:%d: %s\n  ", __FILE__, __LINE__, #cond); \
            std::fprintf(stderr, __VA_ARGS__);                                               \
            std::fprintf(stderr, "\n");                                                      \
            std::abort();                                                                    \
        }                                                                                    \
    } while (0)

namespace fuzz {

// Elements [first, end) of one area that a call may change.
struct Range {
    int32_t area;
    int64_t first;
    int64_t end;
};

inline bool IsBit(int32_t area) { return area >= AreaX && area <= AreaCBit; }

// Elements a write job may store: bits, registers, or counters (count in halves).
inline Range WriteRange(const PlcVar &job)
{
    int64_t n = job.count;
    if (job.areaType == AreaCDword)
        n = n / 2;
    return {job.areaType, job.address, int64_t(job.address) + (n > 0 ? n : 0)};
}

// Elements a read frame may decode: the bits from its address (whole bytes when it starts on
// a multiple of 8), registers, counters.
inline Range ReadRange(const PlcVar &job)
{
    const int64_t n = job.count > 0 ? job.count : 0;
    if (IsBit(job.areaType)) {
        const int64_t first = int64_t(job.address) - ((int64_t(job.address) % 8 + 8) % 8);
        return {job.areaType, first, int64_t(job.address) + 8 * n};
    }
    return {job.areaType, job.address, int64_t(job.address) + n};
}

inline int64_t ElementValue(const dvp::RegisterImage &img, int32_t area, int64_t e)
{
    dvp::RegisterImage &m = const_cast<dvp::RegisterImage &>(img);
    if (IsBit(area))
        return (m.BitImage(area)[e / 8] >> (e % 8)) & 1;
    if (area == AreaCDword)
        return img.cDword[e];
    return m.WordImage(area)[e];
}

// Fails when an element of any area changed outside the allowed ranges.
inline void CheckImageChanges(const dvp::RegisterImage &before, const dvp::RegisterImage &after,
                              const std::vector<Range> &allowed, const char *what)
{
    for (int32_t area = AreaX; area <= AreaCDword; ++area) {
        const int32_t n = AreaElementCount(area);
        for (int64_t e = 0; e < n; ++e) {
            if (ElementValue(before, area, e) == ElementValue(after, area, e))
                continue;
            bool ok = false;
            for (const Range &r : allowed)
                ok = ok || (r.area == area && e >= r.first && e < r.end);
            FUZZ_CHECK(ok, "%s changed area %d element %lld (%lld -> %lld) outside its range", what,
                       area, (long long)e, (long long)ElementValue(before, area, e),
                       (long long)ElementValue(after, area, e));
        }
    }
}

// Station entries only ever name an element inside an area (bit keys on a multiple of 8).
inline void CheckStationEntries(const dvp::StationRegisterList &list, int from)
{
    for (int i = from; i < list.size(); ++i) {
        const dvp::StationRegister &r = list.at(i);
        FUZZ_CHECK(r.areaType >= AreaX && r.areaType <= AreaCDword, "entry %d area %d", i,
                   r.areaType);
        FUZZ_CHECK(r.address >= 0 && r.address < AreaElementCount(r.areaType),
                   "entry %d area %d address %d outside the area", i, r.areaType, r.address);
        FUZZ_CHECK(!IsBit(r.areaType) || r.address % 8 == 0, "bit entry %d address %d", i,
                   r.address);
        FUZZ_CHECK(r.bytes.size() <= 4, "entry %d holds %d bytes", i, int(r.bytes.size()));
    }
}

inline bool GoodResultCode(int32_t c)
{
    return c == 0 || c == 1 || c == 100 || (c >= 11 && c <= 22) || (c >= 41 && c <= 52)
        || (c >= 71 && c <= 82) || (c >= 111 && c <= 122) || (c >= 141 && c <= 152)
        || (c >= 171 && c <= 182);
}

// A host integer: mostly small or at an edge, sometimes anything.
inline int32_t EdgeInt(FuzzedDataProvider &in, int32_t lo, int32_t hi)
{
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: return in.ConsumeIntegral<int32_t>();
    case 1: return -1;
    case 2: return INT32_MAX;
    case 3: return INT32_MIN;
    default: return in.ConsumeIntegralInRange<int32_t>(lo, hi);
    }
}

// An element index near the start, the end or a seam of an area, or anything.
inline int32_t EdgeAddress(FuzzedDataProvider &in, int32_t area)
{
    const int32_t n = AreaElementCount(area);
    static const int32_t seams[] = {0, 1535, 1536, 4095, 4096};
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0: return in.ConsumeIntegral<int32_t>();
    case 1: return n - in.ConsumeIntegralInRange<int32_t>(-2, 16);
    case 2: return seams[in.ConsumeIntegralInRange<int>(0, 4)] - in.ConsumeIntegralInRange(-40, 40);
    default: return in.ConsumeIntegralInRange<int32_t>(-2, n > 0 ? n + 8 : 300);
    }
}

// An address text: a number in the area's base, a near-number, or arbitrary characters.
inline QString EdgeText(FuzzedDataProvider &in, int32_t area)
{
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
    case 0: {
        const std::string s = in.ConsumeRandomLengthString(24);
        return QString::fromUtf8(s.data(), int(s.size()));
    }
    case 1: return QString::number(qlonglong(in.ConsumeIntegral<int64_t>()));
    default: {
        int64_t e = EdgeAddress(in, area);
        if (area == AreaCDword)
            e += 200;
        const int base = (area == AreaX || area == AreaY) ? 8 : 10;
        return e < 0 ? QLatin1Char('-') + QString::number(qulonglong(-e), base)
                     : QString::number(qlonglong(e), base);
    }
    }
}

inline QByteArray Bytes(FuzzedDataProvider &in, size_t max)
{
    const std::string s = in.ConsumeRandomLengthString(max);
    return QByteArray(s.data(), int(s.size()));
}

inline PlcVar RandomJob(FuzzedDataProvider &in, const ComInfo &info)
{
    PlcVar v;
    v.clientKind = EdgeInt(in, -2, 14);
    v.clientId = in.ConsumeIntegralInRange<int32_t>(-1, 3);
    v.direction = in.ConsumeIntegralInRange<int>(0, 9) == 0 ? EdgeInt(in, -1, 3)
                                                              : in.ConsumeIntegralInRange(0, 1);
    v.forwardFlag = info.forwardMode;
    v.ownerNode = in.ConsumeBool() ? info.localNode : EdgeInt(in, 0, 3);
    v.hostText = QStringLiteral("h");
    v.areaType = in.ConsumeIntegralInRange<int>(0, 11) == 0 ? EdgeInt(in, -1, 10)
                                                              : in.ConsumeIntegralInRange(0, 9);
    v.addressText = EdgeText(in, v.areaType);
    v.address = EdgeAddress(in, v.areaType);
    v.station = in.ConsumeIntegralInRange<int>(0, 7) == 0 ? EdgeInt(in, 0, 256)
                                                            : in.ConsumeIntegralInRange(0, 3);
    v.count = in.ConsumeIntegralInRange<int>(0, 7) == 0 ? EdgeInt(in, -1, 300)
                                                          : in.ConsumeIntegralInRange(0, 70);
    v.aux1 = in.ConsumeIntegral<int8_t>();
    v.aux2 = in.ConsumeIntegral<int8_t>();
    v.data = Bytes(in, 160);
    return v;
}

inline void RandomComInfo(FuzzedDataProvider &in, ComInfo &info)
{
    info = ComInfo{};
    info.maxPerRequest = in.ConsumeIntegralInRange<int>(0, 3) == 0 ? EdgeInt(in, -1, 300)
                                                                     : in.ConsumeIntegralInRange(1, 70);
    info.defaultStation = in.ConsumeIntegralInRange<int>(0, 7) == 0 ? EdgeInt(in, 0, 256)
                                                                      : in.ConsumeIntegralInRange(1, 3);
    info.retryLimit = in.ConsumeIntegralInRange<int32_t>(-1, 4);
    info.multiStation = in.ConsumeIntegralInRange<int>(0, 2) == 0 ? 1 : 0;
    info.forwardMode = in.ConsumeIntegralInRange<int>(0, 3) == 0 ? 1 : 0;
    info.localNode = in.ConsumeIntegralInRange<int32_t>(0, 2);
    info.writeMode = in.ConsumeBool() ? 2 : in.ConsumeIntegralInRange<int32_t>(-1, 3);
    info.callBackTag = 77;
}

} // namespace fuzz

#endif
