// Characters on the wire per poll cycle of a 200-tag plant: the rebuilt read list, one request
// per variable, and the best any plan could do within maxPerRequest and the seams.
//
// The best plan is bench/plan_bound's, with no turnaround: the fewest characters.
#include "bench/bench_support.h"
#include "bench/plan_bound.h"
#include "bench/tag_set.h"
#include "core/test_access.h"
#include "protocol/area_table.h"
#include "protocol/ascii_codec.h"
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
        Requests requests;
        QVector<SendFrame> &frames = requests.frames;
        c.requests += BuildReadRequest(job, requests, AsciiFraming());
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

}  // namespace

int main(int argc, char **argv)
{
    const char *jsonPath = argc > 1 ? argv[1] : nullptr;
    const std::vector<bench::Tag> tags = bench::PlantTags();
    std::set<int32_t> stations;
    for (const bench::Tag &t : tags)
        stations.insert(t.station);

    std::string json = "{\n  \"tags\": " + std::to_string(tags.size())
                       + ",\n  \"stations\": " + std::to_string(stations.size())
                       + ",\n  \"baud\": 115200,\n" + "  \"bits_per_char\": 10,\n  \"runs\": [\n";
    std::printf("%-4s %-28s %9s %11s %13s\n", "m", "plan", "requests", "chars", "ms at 115200");
    const int32_t limits[] = {64, 16};
    for (size_t k = 0; k < sizeof limits / sizeof limits[0]; ++k) {
        const int32_t m = limits[k];
        const Cost rebuilt = Rebuilt(tags, m);
        const Cost perVar = PerVariable(tags, m);
        const bench::PlanFigures fewestChars = bench::BestPlan(tags, m, bench::kAsciiChars, 1, 0);
        const int64_t fewestRequests = bench::FewestRequests(tags, m);
        const struct {
            const char *name;
            int64_t requests, chars;
        } rows[] = {
            {"rebuilt read list", rebuilt.requests, rebuilt.chars},
            {"one request per variable", perVar.requests, perVar.chars},
            {"lower bound: fewest chars", fewestChars.requests, fewestChars.chars},
        };
        for (const auto &r : rows)
            std::printf("%-4d %-28s %9lld %11lld %13.1f\n", m, r.name, (long long)r.requests,
                        (long long)r.chars, 1000.0 * bench::WireSeconds(r.chars));
        std::printf("%-4d %-28s %9lld\n", m, "lower bound: fewest requests",
                    (long long)fewestRequests);
        char buf[1024];
        std::snprintf(
            buf, sizeof buf,
            "    {\"max_per_request\": %d,\n"
            "     \"rebuilt\": {\"requests\": %lld, \"chars\": %lld},\n"
            "     \"per_variable\": {\"requests\": %lld, \"chars\": %lld},\n"
            "     \"lower_bound_chars\": {\"requests\": %lld, \"chars\": %lld},\n"
            "     \"lower_bound_fewest_requests\": %lld}%s\n",
            m, (long long)rebuilt.requests, (long long)rebuilt.chars, (long long)perVar.requests,
            (long long)perVar.chars, (long long)fewestChars.requests, (long long)fewestChars.chars,
            (long long)fewestRequests, k + 1 < sizeof limits / sizeof limits[0] ? "," : "");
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
