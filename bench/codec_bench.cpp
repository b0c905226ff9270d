// The codec's cost per transaction, against the line time of that transaction.
#include "bench/bench_support.h"
#include "protocol/ascii_codec.h"
#include "protocol/forward_record.h"
#include "protocol/read_request.h"
#include "protocol/write_request.h"
#include "registers/register_store.h"

#include <memory>

using namespace dvp;

namespace {

// Builds the job's frames over and over; each round starts from an empty frame list, as the
// scheduler does (the reply handling removed the previous job's frames).
template <typename Builder>
void BuildLoop(benchmark::State &state, const PlcVar &job, Builder build)
{
    Requests requests;
    if (build(job, requests) <= 0) {
        state.SkipWithError("the builder made no frame");
        return;
    }
    const int64_t chars = bench::WireChars(requests.frames);
    for (auto _ : state) {
        requests.clear();
        benchmark::DoNotOptimize(build(job, requests));
        benchmark::ClobberMemory();
    }
    state.counters["frames"] = requests.size();
    bench::ReportWire(state, double(chars));
}

void BM_BuildRead64(benchmark::State &state)
{
    BuildLoop(state, bench::ReadJob(AreaD, 100, 64, 1),
              [](const PlcVar &j, Requests &f) { return BuildReadRequest(j, f, AsciiFraming()); });
}
BENCHMARK(BM_BuildRead64);

void BM_BuildWrite64(benchmark::State &state)
{
    BuildLoop(state, bench::WriteJob(AreaD, 100, 64, 1),
              [](const PlcVar &j, Requests &f) { return BuildWriteRequest(j, f, AsciiFraming()); });
}
BENCHMARK(BM_BuildWrite64);

// D4064..D4127: 32 registers below the seam, 32 from D4096 (0x9000) on.
void BM_BuildSeamSplitRead64(benchmark::State &state)
{
    BuildLoop(state, bench::ReadJob(AreaD, 4064, 64, 1),
              [](const PlcVar &j, Requests &f) { return BuildReadRequest(j, f, AsciiFraming()); });
}
BENCHMARK(BM_BuildSeamSplitRead64);

void BM_BuildForwardRead64(benchmark::State &state)
{
    BuildLoop(state, bench::ReadJob(AreaD, 100, 64, 1),
              [](const PlcVar &j, Requests &f) { return BuildForwardRead(j, f, AsciiFraming()); });
}
BENCHMARK(BM_BuildForwardRead64);

void BM_BuildForwardWrite64(benchmark::State &state)
{
    BuildLoop(state, bench::WriteJob(AreaD, 100, 64, 1),
              [](const PlcVar &j, Requests &f) { return BuildForwardWrite(j, f, AsciiFraming()); });
}
BENCHMARK(BM_BuildForwardWrite64);

// Check, decode and store of the answer to a 64-register read, single-station image.
void BM_CheckDecode64(benchmark::State &state)
{
    Requests requests;
    QVector<SendFrame> &frames = requests.frames;
    if (BuildReadRequest(bench::ReadJob(AreaD, 100, 64, 1), requests, AsciiFraming()) != 1) {
        state.SkipWithError("no read frame");
        return;
    }
    const SendFrame frame = frames.first();
    const QByteArray reply = bench::PlcAnswer(frame.request);
    if (reply.size() != frame.replyLength) {
        state.SkipWithError("answer length differs from the frame's reply length");
        return;
    }
    auto image = std::make_unique<RegisterImage>();
    StationRegisterList stations;
    int64_t good = 0;
    for (auto _ : state) {
        if (bench::CheckAndStore(reply, frame, *image, stations, false))
            ++good;
        benchmark::ClobberMemory();
    }
    if (good != int64_t(state.iterations()))
        state.SkipWithError("CheckReply refused a good reply");
    benchmark::DoNotOptimize(image->d[100]);
    bench::ReportWire(state, double(frame.requestLength + frame.replyLength));
}
BENCHMARK(BM_CheckDecode64);

}  // namespace

BENCHMARK_MAIN();
