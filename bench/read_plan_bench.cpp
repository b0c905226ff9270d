// Line time per poll cycle of the 200-tag plant: the rebuild's span merging against its time
// plan, Modbus ASCII against RTU, maxPerRequest 31, 64 and 100, at 9600 and 115200 baud, beside
// the exact best plans of bench/plan_bound (fewest characters; least line time under the
// turnaround). Line time = characters * character time + requests * turnaround. ASCII runs at
// 7E1 (10 bits a character), RTU at 8E1 (11 bits).
//
//   bench_plan [out.json] [--turnaround-us N]      (default 5000)
//   bench_plan --tags      prints the tag set as dvphost addresses (for plan_cycles.py)
#include "bench/bench_support.h"
#include "bench/plan_bound.h"
#include "bench/tag_set.h"
#include "core/test_access.h"
#include "protocol/read_request.h"
#include "protocol/rtu_codec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

using namespace dvp;

namespace {

// The option, framing and chars of one entry must describe the same framing: option sets what the
// driver plans for, framing builds the frames that are counted, and chars prices the bound they
// are compared with.
struct Framed {
    const char *name;
    int32_t option;
    const Framing *framing;
    bench::FrameChars chars;
    int bitsPerChar;
};

// Plans the tags with a fresh driver, so no setting or list carries over from another case, then
// frames every job of the resulting read list and adds up requests and wire characters. Nothing is
// sent.
bench::PlanFigures ReadList(const std::vector<bench::Tag> &tags, int32_t m, const Framed &f,
                            int32_t plan, int64_t charNs, int64_t turnaroundNs)
{
    // The driver keeps this pointer, not a copy. Declared before the driver, info is destroyed
    // after it.
    ComInfo info{};
    info.maxPerRequest = m;
    info.defaultStation = 1;
    // The tags lie on stations 1 to 4, so the driver runs in multi-station mode.
    info.multiStation = 1;
    auto driver = std::make_unique<Delta_DVP_Series>();
    driver->SetComInfo(&info);
    // All options go in before ReCreatReadVarList, because the read list is taken straight after
    // that call.
    driver->SetDriverOption(DriverOptionFraming, f.option);
    driver->SetDriverOption(DriverOptionReadPlan, plan);
    driver->SetDriverOption(DriverOptionCharTimeNs, int32_t(charNs));
    driver->SetDriverOption(DriverOptionTurnaroundUs, int32_t(turnaroundNs / 1000));
    // Sized once up front: defs holds pointers into this vector, and growing it later would leave
    // them dangling.
    std::vector<VarDef> storage(tags.size());
    QList<VarDef *> defs;
    for (size_t i = 0; i < tags.size(); ++i) {
        storage[i].areaType = uint8_t(tags[i].areaType);
        storage[i].station = uint8_t(tags[i].station);
        storage[i].addressText = bench::AddressText(tags[i].areaType, tags[i].index);
        storage[i].count = tags[i].count;
        defs.append(&storage[i]);
    }
    driver->ReCreatReadVarList(&defs);
    bench::PlanFigures p;
    for (const PlcVar &job : dvp::Access(*driver).ReadList()) {
        // A new Requests for each job, since frames are appended; a shared one would count the
        // earlier jobs' characters again.
        Requests requests;
        QVector<SendFrame> &frames = requests.frames;
        p.requests += BuildReadRequest(job, requests, *f.framing);
        p.chars += bench::WireChars(frames);
    }
    return p;
}

// dvphost's names: X/Y octal, T/C contacts, TV/CV values (CV200.. the 32-bit counters).
void PrintTags(const std::vector<bench::Tag> &tags)
{
    for (const bench::Tag &t : tags) {
        const char *name = "";
        switch (t.areaType) {
        case AreaX: name = "X"; break;
        case AreaY: name = "Y"; break;
        case AreaM: name = "M"; break;
        case AreaS: name = "S"; break;
        case AreaTBit: name = "T"; break;
        case AreaCBit: name = "C"; break;
        case AreaD: name = "D"; break;
        case AreaTWord: name = "TV"; break;
        case AreaCWord:
        case AreaCDword: name = "CV"; break;
        }
        // The temporary QByteArray from toLatin1 lives until the end of this full expression, so
        // constData stays valid for the whole printf call.
        std::printf("%s%s:%d@%d\n", name,
                    bench::AddressText(t.areaType, t.index).toLatin1().constData(), t.count,
                    t.station);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    const char *jsonPath = nullptr;
    int64_t turnaroundNs = 5000000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--tags") == 0) {
            PrintTags(bench::PlantTags());
            return 0;
        }
        // The check on i + 1 keeps ++i inside argv. Microseconds become nanoseconds here, so 5000
        // gives the default 5000000.
        if (std::strcmp(argv[i], "--turnaround-us") == 0 && i + 1 < argc)
            turnaroundNs = 1000 * std::atoll(argv[++i]);
        else
            jsonPath = argv[i];
    }
    const std::vector<bench::Tag> tags = bench::PlantTags();
    const Framed framings[] = {
        {"ascii", DriverFramingAscii, &AsciiFraming(), bench::kAsciiChars, 10},
        {"rtu", DriverFramingRtu, &RtuFraming(), bench::kRtuChars, 11},
    };
    const int32_t limits[] = {31, 64, 100};
    const int bauds[] = {9600, 115200};

    std::string json = "{\n  \"tags\": " + std::to_string(tags.size()) + ",\n  \"turnaround_us\": "
                       + std::to_string(turnaroundNs / 1000) + ",\n  \"rows\": [\n";
    std::printf("%-6s %6s %4s %-28s %8s %7s %10s %8s\n", "frame", "baud", "m", "plan", "requests",
                "chars", "line ms", "of best");
    // Declared outside all the loops, so only the very first row of the whole run goes without a
    // leading comma.
    bool first = true;
    for (const Framed &f : framings) {
        for (int baud : bauds) {
            // Nanoseconds per character, rounded to nearest by adding half the divisor: 10 bits at
            // 9600 baud give 1041667, 11 bits at 115200 give 95486. The product needs 64 bits, as
            // 10 * 1000000000 overflows int32_t.
            const int64_t charNs = (int64_t(f.bitsPerChar) * 1000000000 + baud / 2) / baud;
            for (int32_t m : limits) {
                // Computed once per case: it is both the last row, whose ratio is therefore 1, and
                // the divisor for the others.
                const bench::PlanFigures best =
                    bench::BestPlan(tags, m, f.chars, charNs, turnaroundNs);
                const int64_t bestNs = best.LineNs(charNs, turnaroundNs);
                // The fewest-characters bound is planned with a turnaround of 0, so requests cost
                // only their characters, but it is priced below with the real turnaround like the
                // other rows. Its ratio shows what ignoring the turnaround costs.
                const struct {
                    const char *name;
                    bench::PlanFigures p;
                } rows[] = {
                    {"spans", ReadList(tags, m, f, DriverPlanSpans, charNs, turnaroundNs)},
                    {"time", ReadList(tags, m, f, DriverPlanTime, charNs, turnaroundNs)},
                    {"bound: fewest chars", bench::BestPlan(tags, m, f.chars, charNs, 0)},
                    {"bound: best line time", best},
                };
                for (const auto &r : rows) {
                    // For example, 20 requests with 2000 characters at 1041667 ns each and a 5 ms
                    // turnaround take 2083.3 + 100 = 2183.3 ms.
                    const int64_t ns = r.p.LineNs(charNs, turnaroundNs);
                    std::printf("%-6s %6d %4d %-28s %8lld %7lld %10.1f %8.3f\n", f.name, baud, m,
                                r.name, (long long)r.p.requests, (long long)r.p.chars, ns / 1e6,
                                double(ns) / double(bestNs));
                    // The names are short literals, so a row fits easily. snprintf would cut a
                    // longer one off, which would leave broken JSON.
                    char buf[512];
                    std::snprintf(buf, sizeof buf,
                                  "%s    {\"framing\": \"%s\", \"baud\": %d, \"max_per_request\": "
                                  "%d, \"plan\": \"%s\", \"requests\": %lld, \"chars\": %lld, "
                                  "\"line_ns\": %lld, \"of_best\": %.4f}",
                                  first ? "" : ",\n", f.name, baud, m, r.name,
                                  (long long)r.p.requests, (long long)r.p.chars, (long long)ns,
                                  double(ns) / double(bestNs));
                    json += buf;
                    first = false;
                }
            }
        }
    }
    json += "\n  ]\n}\n";
    // Written only after every case has run, so a path that cannot be opened loses the JSON but
    // not the table already printed.
    if (jsonPath) {
        FILE *out = std::fopen(jsonPath, "w");
        if (!out) {
            std::fprintf(stderr, "bench_plan: cannot write %s\n", jsonPath);
            return 1;
        }
        std::fputs(json.c_str(), out);
        std::fclose(out);
    }
    return 0;
}
