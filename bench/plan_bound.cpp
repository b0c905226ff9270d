#include "bench/plan_bound.h"

#include "dvpdriver.h"
#include "protocol/area_table.h"

#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <tuple>

namespace bench {

namespace {

using Segments = std::map<std::tuple<int32_t, int32_t, int32_t>, std::vector<int64_t>>;

// (station, area, seam side) -> needed elements, sorted and distinct.
Segments NeededElements(const std::vector<Tag> &tags)
{
    std::map<std::tuple<int32_t, int32_t, int32_t>, std::set<int64_t>> sets;
    for (const Tag &t : tags) {
        const int64_t size = AreaElementCount(t.areaType);
        for (int64_t e = t.index; e < int64_t(t.index) + t.count; ++e) {
            if (e < 0 || e >= size)
                continue;
            const int32_t seam = dvp::SeamOf(t.areaType);
            const int32_t side = seam > 0 && e >= seam;
            sets[{t.station, t.areaType, side}].insert(e);
        }
    }
    Segments segments;
    for (const auto &s : sets)
        segments[s.first] = std::vector<int64_t>(s.second.begin(), s.second.end());
    return segments;
}

int64_t EffectiveLimit(int32_t area, int32_t m)
{
    const int64_t mm = std::max<int64_t>(m, 1);
    if (dvp::IsBitArea(area))
        return 8 * std::min<int64_t>(mm, 255);  // bits
    if (dvp::IsDwordArea(area))
        return std::min<int64_t>(mm, 63);  // counters
    return std::min<int64_t>(mm, 127);     // registers
}

int64_t DataBytes(int32_t area, int64_t span)
{
    if (dvp::IsBitArea(area))
        return (span + 7) / 8;
    return dvp::IsDwordArea(area) ? 4 * span : 2 * span;
}

}  // namespace

PlanFigures BestPlan(const std::vector<Tag> &tags, int32_t maxPerRequest, FrameChars frame,
                     int64_t charNs, int64_t turnaroundNs)
{
    PlanFigures total;
    for (const auto &seg : NeededElements(tags)) {
        const int32_t area = std::get<1>(seg.first);
        const int64_t limit = EffectiveLimit(area, maxPerRequest);
        const std::vector<int64_t> &p = seg.second;
        const size_t n = p.size();
        std::vector<int64_t> best(n + 1, INT64_MAX), reqs(n + 1, 0), chars(n + 1, 0);
        best[0] = 0;
        for (size_t j = 1; j <= n; ++j)
            for (size_t i = j; i-- > 0;) {
                const int64_t span = p[j - 1] - p[i] + 1;
                if (span > limit)
                    break;
                const int64_t c = frame.fixedChars + frame.charsPerDataByte * DataBytes(area, span);
                const int64_t t = best[i] + c * charNs + turnaroundNs;
                if (t < best[j] || (t == best[j] && reqs[i] + 1 < reqs[j])) {
                    best[j] = t;
                    reqs[j] = reqs[i] + 1;
                    chars[j] = chars[i] + c;
                }
            }
        total.requests += reqs[n];
        total.chars += chars[n];
    }
    return total;
}

int64_t FewestRequests(const std::vector<Tag> &tags, int32_t maxPerRequest)
{
    int64_t requests = 0;
    for (const auto &seg : NeededElements(tags)) {
        const int64_t limit = EffectiveLimit(std::get<1>(seg.first), maxPerRequest);
        const std::vector<int64_t> &p = seg.second;
        for (size_t i = 0; i < p.size();) {
            ++requests;
            const int64_t end = p[i] + limit;  // first element not covered
            while (i < p.size() && p[i] < end)
                ++i;
        }
    }
    return requests;
}

}  // namespace bench
