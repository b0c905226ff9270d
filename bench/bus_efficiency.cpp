// Characters on the wire per poll cycle of a 200-tag plant: the rebuilt read list, one request
// per variable, and the best any plan could do within maxPerRequest and the seams.
//
// The best plan is computed exactly, per segment (station, area, and for M and D the side of
// the seam), over the sorted distinct elements the tags need:
//   fewest requests: greedy from the lowest uncovered element, each request covering the
//     widest span allowed (optimal for covering points with windows of a fixed width);
//   fewest characters: dynamic programming, best[j] = min over i of best[i] + 28 + data(span
//     of elements i..j-1), for every span within the limit. 28 = 17 request characters plus
//     the reply's 11 framing characters; data = 2 per 8 bits (rounded up), 4 per register,
//     8 per 32-bit counter. Any plan must send at least this.
// Neither may join two areas in one request (a job names one area), and bits may start
// anywhere (Modbus allows it; the driver's blocks start on a multiple of 8).
#include "bench/bench_support.h"
#include "bench/tag_set.h"
#include "core/test_access.h"
#include "protocol/area_table.h"
#include "protocol/read_request.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using namespace dvp;

namespace {

struct Cost {
    int64_t requests = 0;
    int64_t chars = 0;
};

ComInfo Settings(int32_t maxPerRequest)
{
    ComInfo info{};
    info.maxPerRequest = maxPerRequest;
    info.defaultStation = 1;
    info.retryLimit = 3;
    info.multiStation = 1;
    return info;
}

struct Defs {
    std::vector<VarDef> storage;
    QList<VarDef *> list;
    explicit Defs(const std::vector<bench::Tag> &tags)
    {
        storage.resize(tags.size());
        for (size_t i = 0; i < tags.size(); ++i) {
            VarDef &d = storage[i];
            d.areaType = uint8_t(tags[i].areaType);
            d.station = uint8_t(tags[i].station);
            d.addressText = bench::AddressText(tags[i].areaType, tags[i].index);
            d.hostText = QStringLiteral("tag%1").arg(i);
            d.count = tags[i].count;
            list.append(&d);
        }
    }
};

// The read list's frames for one pass through it.
Cost ReadListCost(const QList<PlcVar> &readList)
{
    Cost c;
    for (const PlcVar &job : readList) {
        QList<SendFrame> frames;
        c.requests += BuildReadRequest(job, frames);
        c.chars += bench::WireChars(frames);
    }
    return c;
}

Cost Rebuilt(const std::vector<bench::Tag> &tags, int32_t m)
{
    ComInfo info = Settings(m);
    auto driver = std::make_unique<Delta_DVP_Series>();
    driver->SetComInfo(&info);
    Defs defs(tags);
    driver->ReCreatReadVarList(&defs.list);
    return ReadListCost(dvp::Access(*driver).ReadList());
}

// Each variable rebuilt on its own: its own request(s), nothing shared with its neighbours.
Cost PerVariable(const std::vector<bench::Tag> &tags, int32_t m)
{
    ComInfo info = Settings(m);
    auto driver = std::make_unique<Delta_DVP_Series>();
    driver->SetComInfo(&info);
    Cost total;
    for (const bench::Tag &t : tags) {
        Defs one({t});
        driver->ReCreatReadVarList(&one.list);
        const Cost c = ReadListCost(dvp::Access(*driver).ReadList());
        total.requests += c.requests;
        total.chars += c.chars;
    }
    return total;
}

int64_t EffectiveLimit(int32_t area, int32_t m)
{
    const int64_t mm = std::max<int64_t>(m, 1);
    if (dvp::IsBitArea(area))
        return 8 * std::min<int64_t>(mm, 255);   // bits
    if (dvp::IsDwordArea(area))
        return std::min<int64_t>(mm, 63);        // counters
    return std::min<int64_t>(mm, 127);           // registers
}

int64_t DataChars(int32_t area, int64_t span)
{
    if (dvp::IsBitArea(area))
        return 2 * ((span + 7) / 8);
    return dvp::IsDwordArea(area) ? 8 * span : 4 * span;
}

struct Bound {
    int64_t fewestRequests = 0;   // greedy
    Cost fewestChars;             // the character-optimal plan and its request count
};

Bound LowerBound(const std::vector<bench::Tag> &tags, int32_t m)
{
    // (station, area, seam side) -> needed elements
    std::map<std::tuple<int32_t, int32_t, int32_t>, std::set<int64_t>> segments;
    for (const bench::Tag &t : tags) {
        const int64_t size = AreaElementCount(t.areaType);
        for (int64_t e = t.index; e < int64_t(t.index) + t.count; ++e) {
            if (e < 0 || e >= size)
                continue;
            const int32_t seam = dvp::SeamOf(t.areaType);
            const int32_t side = seam > 0 && e >= seam;
            segments[{t.station, t.areaType, side}].insert(e);
        }
    }
    Bound b;
    for (const auto &seg : segments) {
        const int32_t area = std::get<1>(seg.first);
        const int64_t limit = EffectiveLimit(area, m);
        const std::vector<int64_t> p(seg.second.begin(), seg.second.end());
        const size_t n = p.size();
        for (size_t i = 0; i < n;) {
            ++b.fewestRequests;
            const int64_t end = p[i] + limit;  // first element not covered
            while (i < n && p[i] < end)
                ++i;
        }
        // best[j]: cheapest cover of p[0..j-1]; ties go to fewer requests.
        std::vector<int64_t> best(n + 1, INT64_MAX), reqs(n + 1, 0);
        best[0] = 0;
        for (size_t j = 1; j <= n; ++j)
            for (size_t i = j; i-- > 0;) {
                const int64_t span = p[j - 1] - p[i] + 1;
                if (span > limit)
                    break;
                const int64_t c = best[i] + 28 + DataChars(area, span);
                if (c < best[j] || (c == best[j] && reqs[i] + 1 < reqs[j])) {
                    best[j] = c;
                    reqs[j] = reqs[i] + 1;
                }
            }
        b.fewestChars.chars += best[n];
        b.fewestChars.requests += reqs[n];
    }
    return b;
}

} // namespace

int main(int argc, char **argv)
{
    const char *jsonPath = argc > 1 ? argv[1] : nullptr;
    const std::vector<bench::Tag> tags = bench::PlantTags();
    std::set<int32_t> stations;
    for (const bench::Tag &t : tags)
        stations.insert(t.station);

    std::string json = "{\n  \"tags\": " + std::to_string(tags.size()) + ",\n  \"stations\": "
                       + std::to_string(stations.size()) + ",\n  \"baud\": 115200,\n"
                       + "  \"bits_per_char\": 10,\n  \"runs\": [\n";
    std::printf("%-4s %-28s %9s %11s %13s\n", "m", "plan", "requests", "chars", "ms at 115200");
    const int32_t limits[] = {64, 16};
    for (size_t k = 0; k < sizeof limits / sizeof limits[0]; ++k) {
        const int32_t m = limits[k];
        const Cost rebuilt = Rebuilt(tags, m);
        const Cost perVar = PerVariable(tags, m);
        const Bound bound = LowerBound(tags, m);
        const struct {
            const char *name;
            int64_t requests, chars;
        } rows[] = {
            {"rebuilt read list", rebuilt.requests, rebuilt.chars},
            {"one request per variable", perVar.requests, perVar.chars},
            {"lower bound: fewest chars", bound.fewestChars.requests, bound.fewestChars.chars},
        };
        for (const auto &r : rows)
            std::printf("%-4d %-28s %9lld %11lld %13.1f\n", m, r.name, (long long)r.requests,
                        (long long)r.chars, 1000.0 * bench::WireSeconds(r.chars));
        std::printf("%-4d %-28s %9lld\n", m, "lower bound: fewest requests",
                    (long long)bound.fewestRequests);
        char buf[1024];
        std::snprintf(buf, sizeof buf,
                      "    {\"max_per_request\": %d,\n"
                      "     \"rebuilt\": {\"requests\": %lld, \"chars\": %lld},\n"
                      "     \"per_variable\": {\"requests\": %lld, \"chars\": %lld},\n"
                      "     \"lower_bound_chars\": {\"requests\": %lld, \"chars\": %lld},\n"
                      "     \"lower_bound_fewest_requests\": %lld}%s\n",
                      m, (long long)rebuilt.requests, (long long)rebuilt.chars,
                      (long long)perVar.requests, (long long)perVar.chars,
                      (long long)bound.fewestChars.requests, (long long)bound.fewestChars.chars,
                      (long long)bound.fewestRequests,
                      k + 1 < sizeof limits / sizeof limits[0] ? "," : "");
        json += buf;
    }
    json += "  ]\n}\n";
    if (jsonPath) {
        if (FILE *f = std::fopen(jsonPath, "w")) {
            std::fputs(json.c_str(), f);
            std::fclose(f);
        } else {
            std::fprintf(stderr, "bench_bus: cannot write %s\n", jsonPath);
            return 1;
        }
    }
    return 0;
}
