// Checks shared by the fuzz targets. The ten image arrays sit side by side in one object, so an
// overrun from one area into the next is invisible to AddressSanitizer; these checks compare the
// image before and after each call and fail when an element changed outside the range the call
// was allowed to touch. They run on every call, so they compare memory blocks, not elements.
#ifndef DVP_FUZZ_SUPPORT_H
#define DVP_FUZZ_SUPPORT_H

#include "core/delta_dvp_series.h"
#include "registers/register_store.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#define FUZZ_CHECK(cond, ...)                                                                      \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "check failed at %s:%d: %s\n  ", __FILE__, __LINE__, #cond);      \
            std::fprintf(stderr, __VA_ARGS__);                                                     \
            std::fprintf(stderr, "\n");                                                            \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace fuzz {

// Elements [first, end) of one area that a call may change.
struct Range {
    int32_t area;
    int64_t first;
    int64_t end;
};

inline bool IsBit(int32_t area)
{
    return area >= AreaX && area <= AreaCBit;
}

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

// One area's array as raw bytes: elements are bits (width 0), registers (2) or counters (4).
// The element count is the array's, so slack past an area's last element is compared too.
struct AreaArray {
    const uint8_t *bytes;
    int64_t elements;
    int width;
};

inline AreaArray ArrayOf(const dvp::RegisterImage &img, int32_t area)
{
    auto bits = [](const uint8_t *p, size_t n) { return AreaArray{p, int64_t(8 * n), 0}; };
    auto words = [](const void *p, size_t n, int w) {
        return AreaArray{static_cast<const uint8_t *>(p), int64_t(n / w), w};
    };
    switch (area) {
    case AreaX: return bits(img.x, sizeof img.x);
    case AreaY: return bits(img.y, sizeof img.y);
    case AreaM: return bits(img.m, sizeof img.m);
    case AreaS: return bits(img.s, sizeof img.s);
    case AreaTBit: return bits(img.tBit, sizeof img.tBit);
    case AreaCBit: return bits(img.cBit, sizeof img.cBit);
    case AreaD: return words(img.d, sizeof img.d, 2);
    case AreaTWord: return words(img.tWord, sizeof img.tWord, 2);
    case AreaCWord: return words(img.cWord, sizeof img.cWord, 2);
    default: return words(img.cDword, sizeof img.cDword, 4);
    }
}

// True when elements [from, to) of an area hold the same values in both images.
inline bool SameElements(const AreaArray &a, const AreaArray &b, int64_t from, int64_t to)
{
    if (a.width > 0)
        return std::memcmp(a.bytes + from * a.width, b.bytes + from * a.width,
                           size_t((to - from) * a.width))
               == 0;
    auto bit = [](const uint8_t *p, int64_t e) { return (p[e / 8] >> (e % 8)) & 1; };
    for (; from < to && from % 8 != 0; ++from)
        if (bit(a.bytes, from) != bit(b.bytes, from))
            return false;
    const int64_t whole = (to - from) / 8;
    if (whole > 0 && std::memcmp(a.bytes + from / 8, b.bytes + from / 8, size_t(whole)) != 0)
        return false;
    for (from += 8 * whole; from < to; ++from)
        if (bit(a.bytes, from) != bit(b.bytes, from))
            return false;
    return true;
}

// Fails when an element of any area changed outside the allowed ranges. Only the elements a
// call may not change are compared, block by block with memcmp; the element walk that names
// the culprit runs only once a block differs.
inline void CheckImageChanges(const dvp::RegisterImage &before, const dvp::RegisterImage &after,
                              const std::vector<Range> &allowed, const char *what)
{
    std::vector<std::pair<int64_t, int64_t>> mayChange;
    for (int32_t area = AreaX; area <= AreaCDword; ++area) {
        const AreaArray a = ArrayOf(before, area), b = ArrayOf(after, area);
        mayChange.clear();
        for (const Range &r : allowed) {
            const int64_t first = std::max<int64_t>(r.first, 0), end = std::min(r.end, a.elements);
            if (r.area == area && first < end)
                mayChange.emplace_back(first, end);
        }
        std::sort(mayChange.begin(), mayChange.end());
        mayChange.emplace_back(a.elements, a.elements);  // closes the last stretch
        // Walk the stretches between the allowed ranges: [from, next allowed first).
        int64_t from = 0;
        for (const auto &r : mayChange) {
            if (from < r.first && !SameElements(a, b, from, r.first)) {
                for (int64_t e = from; e < r.first; ++e)
                    FUZZ_CHECK(SameElements(a, b, e, e + 1),
                               "%s changed area %d element %lld (%lld -> %lld) outside its range",
                               what, area, (long long)e, (long long)ElementValue(before, area, e),
                               (long long)ElementValue(after, area, e));
            }
            from = std::max(from, r.second);
        }
    }
}

// The image as the last check left it. Each check compares the live image with it and then
// takes over what changed, so a call that stores nothing costs one comparison and no copy.
class ImageWatch {
public:
    explicit ImageWatch(const dvp::RegisterImage &live)
        : live(live), seen(std::make_unique<dvp::RegisterImage>(live))
    {}
    // Changes made since the last check are the host's own: take them as they are.
    void Accept()
    {
        if (std::memcmp(seen.get(), &live, sizeof live) != 0)
            *seen = live;
    }
    // Fails on a change outside the allowed ranges since the last check or Accept.
    void Check(const std::vector<Range> &allowed, const char *what)
    {
        if (std::memcmp(seen.get(), &live, sizeof live) == 0)
            return;
        CheckImageChanges(*seen, live, allowed, what);
        *seen = live;
    }

private:
    const dvp::RegisterImage &live;
    std::unique_ptr<dvp::RegisterImage> seen;
};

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
    info.maxPerRequest = in.ConsumeIntegralInRange<int>(0, 3) == 0
                             ? EdgeInt(in, -1, 300)
                             : in.ConsumeIntegralInRange(1, 70);
    info.defaultStation = in.ConsumeIntegralInRange<int>(0, 7) == 0
                              ? EdgeInt(in, 0, 256)
                              : in.ConsumeIntegralInRange(1, 3);
    info.retryLimit = in.ConsumeIntegralInRange<int32_t>(-1, 4);
    info.multiStation = in.ConsumeIntegralInRange<int>(0, 2) == 0 ? 1 : 0;
    info.forwardMode = in.ConsumeIntegralInRange<int>(0, 3) == 0 ? 1 : 0;
    info.localNode = in.ConsumeIntegralInRange<int32_t>(0, 2);
    info.writeMode = in.ConsumeBool() ? 2 : in.ConsumeIntegralInRange<int32_t>(-1, 3);
    info.callBackTag = 77;
}

// What every driver target starts from: a driver of the input's own and a settings record made
// from the input, bound to it. Kept on the heap, so that ASan watches the object's edges.
struct DriverUnderTest {
    explicit DriverUnderTest(FuzzedDataProvider &in)
    {
        RandomComInfo(in, info);
        driver->SetComInfo(&info);
    }
    std::unique_ptr<Delta_DVP_Series> driver = std::make_unique<Delta_DVP_Series>();
    ComInfo info;
};

}  // namespace fuzz

#endif
