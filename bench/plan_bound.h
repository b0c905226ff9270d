// The exact best read plan any host could send for a tag set, as a yardstick for the rebuild's
// plans. Per segment (station, area, and for M and D the side of the seam), over the sorted
// distinct elements the tags need, a dynamic programme
//   best[j] = min over i of best[i] + request(span of elements i..j-1)
// for every span within the limit, where a request costs its characters times the character
// time plus the turnaround. With no turnaround this is the fewest characters. No request joins
// two areas or crosses a seam, and bits may start anywhere (Modbus allows it; the driver's
// blocks start on a multiple of 8), so no plan of the driver's can do better.
#ifndef DVP_BENCH_PLAN_BOUND_H
#define DVP_BENCH_PLAN_BOUND_H

#include "bench/tag_set.h"

#include <cstdint>
#include <vector>

namespace bench {

// Characters of one read request and its reply around `dataBytes` of data: fixedChars +
// charsPerDataByte * dataBytes (ASCII 28 + 2 per byte, RTU 13 + 1).
struct FrameChars {
    int64_t fixedChars;
    int64_t charsPerDataByte;
};
constexpr FrameChars kAsciiChars = {28, 2};
constexpr FrameChars kRtuChars = {13, 1};

struct PlanFigures {
    int64_t requests = 0;
    int64_t chars = 0;
    // chars * charNs + requests * turnaroundNs
    int64_t LineNs(int64_t charNs, int64_t turnaroundNs) const
    {
        return chars * charNs + requests * turnaroundNs;
    }
};

// The plan of least line time; ties go to fewer requests.
PlanFigures BestPlan(const std::vector<Tag> &tags, int32_t maxPerRequest, FrameChars frame,
                     int64_t charNs, int64_t turnaroundNs);
// Fewest requests any plan needs (greedy from the lowest uncovered element).
int64_t FewestRequests(const std::vector<Tag> &tags, int32_t maxPerRequest);

}  // namespace bench

#endif
