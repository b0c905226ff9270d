// Multi-station mode: the cost of decoding into, and reading from, a StationRegisterList that
// already holds many entries. Both should stay flat as the list grows.
#include "bench/bench_support.h"
#include "core/test_access.h"
#include "protocol/ascii_codec.h"
#include "protocol/read_request.h"
#include "registers/register_store.h"

#include <memory>
#include <vector>

using namespace dvp;

namespace {

// Entries of other stations first (200 stations x D, in address order), then the measured
// station's D0..D63 last, where a scan from the front would find them latest.
void Fill(StationRegisterList &list, int64_t entries, int32_t measuredStation)
{
    const int64_t others = entries > 64 ? entries - 64 : 0;
    for (int64_t i = 0; i < others; ++i)
        list.FindOrAdd(int32_t(2 + i % 200), AreaD, int32_t(i / 200));
    for (int32_t a = 0; a < 64; ++a)
        list.FindOrAdd(measuredStation, AreaD, a);
}

void BM_StationDecode64(benchmark::State &state)
{
    const int64_t n = state.range(0);
    Requests requests;
    QVector<SendFrame> &frames = requests.frames;
    if (BuildReadRequest(bench::ReadJob(AreaD, 0, 64, 1), requests, AsciiFraming()) != 1) {
        state.SkipWithError("no read frame");
        return;
    }
    const SendFrame frame = frames.first();
    const QByteArray reply = bench::PlcAnswer(frame.request);
    auto image = std::make_unique<RegisterImage>();
    StationRegisterList stations;
    Fill(stations, n, 1);
    for (auto _ : state) {
        bench::CheckAndStore(reply, frame, *image, stations, true);
        benchmark::ClobberMemory();
    }
    state.SetComplexityN(n);
    state.counters["entries"] = stations.size();
    bench::ReportWire(state, double(frame.requestLength + frame.replyLength));
}
BENCHMARK(BM_StationDecode64)->Arg(100)->Arg(10000)->Arg(100000)->Complexity();

// The same decode, rotating over 64 stations whose entries are spread through the list, so
// the lookups do not all hit the same warm cache lines.
void BM_StationDecode64Rotating(benchmark::State &state)
{
    const int64_t n = state.range(0);
    constexpr int kStations = 64;
    std::vector<SendFrame> frames;
    std::vector<QByteArray> replies;
    for (int s = 1; s <= kStations; ++s) {
        Requests built;
        BuildReadRequest(bench::ReadJob(AreaD, 0, 64, s), built, AsciiFraming());
        if (built.size() != 1) {
            state.SkipWithError("no read frame");
            return;
        }
        frames.push_back(built.frames.first());
        replies.push_back(bench::PlcAnswer(built.frames.first().request, uint32_t(s)));
    }
    auto image = std::make_unique<RegisterImage>();
    StationRegisterList stations;
    // Interleave: the 64 x 64 measured keys are created in step with the filler entries.
    const int64_t filler = n > kStations * 64 ? n - kStations * 64 : 0;
    const int64_t step = filler / (kStations * 64) + 1;
    int64_t made = 0;
    for (int a = 0; a < 64; ++a)
        for (int s = 1; s <= kStations; ++s) {
            for (int64_t k = 0; k < step && made < filler; ++k, ++made)
                stations.FindOrAdd(int32_t(100 + made % 150), AreaD, int32_t(made / 150));
            stations.FindOrAdd(s, AreaD, a);
        }
    size_t next = 0;
    for (auto _ : state) {
        const SendFrame &frame = frames[next];
        const QByteArray &reply = replies[next];
        bench::CheckAndStore(reply, frame, *image, stations, true);
        next = next + 1 == frames.size() ? 0 : next + 1;
        benchmark::ClobberMemory();
    }
    state.SetComplexityN(n);
    state.counters["entries"] = stations.size();
    bench::ReportWire(state, double(frames[0].requestLength + frames[0].replyLength));
}
BENCHMARK(BM_StationDecode64Rotating)->Arg(4096)->Arg(10000)->Arg(100000)->Complexity();

void BM_GetRegisterData64(benchmark::State &state)
{
    const int64_t n = state.range(0);
    ComInfo info{};
    info.maxPerRequest = 64;
    info.defaultStation = 1;
    info.multiStation = 1;
    auto driver = std::make_unique<Delta_DVP_Series>();
    driver->SetComInfo(&info);
    Fill(dvp::Access(*driver).Stations(), n, 1);
    const QString hostText = QStringLiteral("tag");
    const QString address = QStringLiteral("0");
    QByteArray values;
    for (auto _ : state) {
        benchmark::DoNotOptimize(driver->GetRegisterData(hostText, AreaD, address, 1, values, 64));
        benchmark::ClobberMemory();
    }
    state.SetComplexityN(n);
    state.counters["entries"] = dvp::Access(*driver).Stations().size();
    // Measured against the 64-register read that brings these values in.
    bench::ReportWire(state, 17 + 11 + 4 * 64);
}
BENCHMARK(BM_GetRegisterData64)->Arg(100)->Arg(10000)->Arg(100000)->Complexity();

}  // namespace

BENCHMARK_MAIN();
