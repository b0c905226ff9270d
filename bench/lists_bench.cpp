// The job lists: the rebuild as the host's variables grow, deduplicating appends into lists at
// their cap, and one request/reply round of the scheduler with every list full.
#include "bench/bench_support.h"
#include "core/test_access.h"
#include "lists/registration.h"

#include <QHash>
#include <memory>
#include <vector>

using namespace dvp;

namespace {

ComInfo Settings(bool multiStation)
{
    ComInfo info{};
    info.maxPerRequest = 64;
    info.defaultStation = 1;
    info.retryLimit = 3;
    info.multiStation = multiStation ? 1 : 0;
    info.localNode = 0;
    info.writeMode = 0;
    return info;
}

struct Lcg {
    uint32_t x;
    uint32_t Next(uint32_t bound)
    {
        x = x * 1664525u + 1013904223u;
        return uint32_t((uint64_t(x >> 8) * bound) >> 24);
    }
};

// n variables spread over the areas (and `stations` stations), each 1 to 4 elements long.
struct VarDefs {
    std::vector<VarDef> storage;
    QList<VarDef *> list;
    explicit VarDefs(int n, uint32_t stations = 32)
    {
        static const int32_t areas[] = {AreaD, AreaD,     AreaD,     AreaM,      AreaM, AreaX,
                                        AreaY, AreaTWord, AreaCWord, AreaCDword, AreaS, AreaTBit};
        Lcg rng{12345u + uint32_t(n)};
        storage.resize(size_t(n));
        for (VarDef &d : storage) {
            const int32_t area = areas[rng.Next(sizeof areas / sizeof areas[0])];
            d.areaType = uint8_t(area);
            d.station = uint8_t(1 + rng.Next(stations));
            d.count = int32_t(1 + rng.Next(4));
            const int32_t index = int32_t(rng.Next(uint32_t(AreaElementCount(area) - 4)));
            d.addressText = bench::AddressText(area, index);
            d.hostText = QStringLiteral("tag");
            list.append(&d);
        }
    }
};

void Rebuild(benchmark::State &state, bool multiStation, uint32_t stations = 32,
             bool timePlan = false)
{
    const int n = int(state.range(0));
    VarDefs defs(n, stations);
    ComInfo info = Settings(multiStation);
    auto driver = std::make_unique<Delta_DVP_Series>();
    driver->SetComInfo(&info);
    if (timePlan)
        driver->SetDriverOption(DriverOptionReadPlan, DriverPlanTime);
    int32_t entries = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(driver->ReCreatReadVarList(&defs.list));
        benchmark::ClobberMemory();
    }
    entries = dvp::Access(*driver).ReadList().size();
    state.SetComplexityN(n);
    state.counters["entries"] = entries;
    state.counters["per_var"] =  // seconds per variable
        benchmark::Counter(double(n) * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RebuildSingleStation(benchmark::State &state)
{
    Rebuild(state, false);
}
BENCHMARK(BM_RebuildSingleStation)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity();

void BM_RebuildMultiStation(benchmark::State &state)
{
    Rebuild(state, true);
}
BENCHMARK(BM_RebuildMultiStation)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity();

// The same with the time plan (ratios against the two above, in one run).
void BM_RebuildSingleStationTimePlan(benchmark::State &state)
{
    Rebuild(state, false, 32, true);
}
BENCHMARK(BM_RebuildSingleStationTimePlan)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity();

void BM_RebuildMultiStationTimePlan(benchmark::State &state)
{
    Rebuild(state, true, 32, true);
}
BENCHMARK(BM_RebuildMultiStationTimePlan)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity();

// Every station a host can address: up to 2,550 (area, station) groups.
void BM_RebuildMultiStation255(benchmark::State &state)
{
    Rebuild(state, true, 255);
}
BENCHMARK(BM_RebuildMultiStation255)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Write list holding `pending` distinct jobs (D0.., count 1, station 1).
void FillWrites(Delta_DVP_Series &driver, int pending)
{
    for (int i = 0; i < pending; ++i) {
        PlcVar job = bench::WriteJob(AreaD, i, 1, 1);
        driver.AddListWriteVar(&job, 0);
    }
}

// A new value for a pending write at `position` (1: the oldest behind the head, 1023: the
// newest); the list keeps its size.
void FoldAtCap(benchmark::State &state, int position)
{
    ComInfo info = Settings(false);
    auto driver = std::make_unique<Delta_DVP_Series>();
    driver->SetComInfo(&info);
    FillWrites(*driver, kListCap);
    PlcVar job = bench::WriteJob(AreaD, position, 1, 1);
    job.data[0] = 42;
    for (auto _ : state)
        benchmark::DoNotOptimize(driver->AddListWriteVar(&job, 0));
    state.counters["entries"] = dvp::Access(*driver).WriteList().size();
    if (dvp::Access(*driver).WriteList().at(position).data.at(0) != 42)
        state.SkipWithError("the write was not folded into the pending one");
    bench::ReportWire(state, 17 + 17);
}

void BM_AddListWriteVarFoldOldestAtCap(benchmark::State &state)
{
    FoldAtCap(state, 1);
}
BENCHMARK(BM_AddListWriteVarFoldOldestAtCap);

void BM_AddListWriteVarFoldNewestAtCap(benchmark::State &state)
{
    FoldAtCap(state, kListCap - 1);
}
BENCHMARK(BM_AddListWriteVarFoldNewestAtCap);

// A new job into a full list: the whole scan, then the job is dropped.
void BM_AddListWriteVarDropAtCap(benchmark::State &state)
{
    ComInfo info = Settings(false);
    auto driver = std::make_unique<Delta_DVP_Series>();
    driver->SetComInfo(&info);
    FillWrites(*driver, kListCap);
    PlcVar job = bench::WriteJob(AreaD, 5000, 1, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(driver->AddListWriteVar(&job, 0));
    state.counters["entries"] = dvp::Access(*driver).WriteList().size();
    bench::ReportWire(state, 17 + 17);
}
BENCHMARK(BM_AddListWriteVarDropAtCap);

PlcVar OnceRead(int32_t index)
{
    PlcVar var = bench::ReadJob(AreaD, index, 1, 1);
    var.clientKind = 1;
    var.clientId = 7;
    return var;
}

void FillOnceReads(Delta_DVP_Series &driver, int pending)
{
    for (int i = 0; i < pending; ++i) {
        PlcVar var = OnceRead(i);
        driver.AddListOnceReadVar(&var, 0);
    }
}

// The same read as the last pending one: a full scan finds it and adds nothing.
void BM_AddListOnceReadVarPendingAtCap(benchmark::State &state)
{
    ComInfo info = Settings(false);
    auto driver = std::make_unique<Delta_DVP_Series>();
    driver->SetComInfo(&info);
    FillOnceReads(*driver, kListCap - 1);
    for (auto _ : state) {
        PlcVar var = OnceRead(kListCap - 2);  // the call rewrites the caller's record
        benchmark::DoNotOptimize(driver->AddListOnceReadVar(&var, 0));
    }
    state.counters["entries"] = dvp::Access(*driver).OnceReadList().size();
    bench::ReportWire(state, 17 + 15);
}
BENCHMARK(BM_AddListOnceReadVarPendingAtCap);

void BM_AddListOnceReadVarDropAtCap(benchmark::State &state)
{
    ComInfo info = Settings(false);
    auto driver = std::make_unique<Delta_DVP_Series>();
    driver->SetComInfo(&info);
    FillOnceReads(*driver, kListCap);
    for (auto _ : state) {
        PlcVar var = OnceRead(5000);
        benchmark::DoNotOptimize(driver->AddListOnceReadVar(&var, 0));
    }
    state.counters["entries"] = dvp::Access(*driver).OnceReadList().size();
    bench::ReportWire(state, 17 + 15);
}
BENCHMARK(BM_AddListOnceReadVarDropAtCap);

void NoCallback(int32_t, int32_t, int32_t, int32_t) {}

// One ComCommunication + DataCom round with 1,024 pending writes, 1,024 pending one-shot reads
// and a rebuilt read list of 10,000 variables. Every retired write or one-shot read is queued
// again (direct append, so the lists stay full); that append is inside the timed round.
void BM_RoundFullLists(benchmark::State &state)
{
    ComInfo info = Settings(false);
    auto driver = std::make_unique<Delta_DVP_Series>();
    driver->SetComInfo(&info);
    driver->RegistCallBackFuncIntf(NoCallback, 0);
    VarDefs defs(10000);
    driver->ReCreatReadVarList(&defs.list);
    FillWrites(*driver, kListCap);
    FillOnceReads(*driver, kListCap);
    const int readEntries = dvp::Access(*driver).ReadList().size();

    // Answers made before timing: the PLC's side of the link is not the driver's cost.
    QHash<QByteArray, QByteArray> answers;
    double chars = 0;
    int64_t good = 0;
    for (auto _ : state) {
        SendFrame *frame = driver->ComCommunication();
        if (!frame) {
            state.SkipWithError("nothing to send");
            break;
        }
        auto it = answers.constFind(frame->request);
        if (it == answers.constEnd()) {
            state.PauseTiming();
            it = answers.insert(frame->request, bench::PlcAnswer(frame->request));
            state.ResumeTiming();
        }
        QByteArray reply = it.value();
        if (reply.size() != frame->replyLength) {
            state.SkipWithError(("no fitting answer to " + frame->request.trimmed()).constData());
            break;
        }
        const PlcVar job = frame->job;
        const int direction = job.direction;
        chars += frame->requestLength + frame->replyLength;
        PlcVar *done = driver->DataCom(&reply, reply.size());
        if (done && (done->resultCode == 1 || done->resultCode == 100))
            ++good;
        if (direction == 1) {
            PlcVar again = job;
            driver->AddListWriteVar(&again, 1);
        } else if (job.clientId == 7) {
            PlcVar again = job;
            driver->AddListOnceReadVar(&again, 1);
        }
    }
    if (good != int64_t(state.iterations()))
        state.SkipWithError("the driver refused a good answer");
    state.counters["read_entries"] = readEntries;
    state.counters["writes"] = dvp::Access(*driver).WriteList().size();
    state.counters["once_reads"] = dvp::Access(*driver).OnceReadList().size();
    bench::ReportWireTotal(state, chars);
}
BENCHMARK(BM_RoundFullLists);

}  // namespace

BENCHMARK_MAIN();
