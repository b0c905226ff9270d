// Shared pieces of the benchmarks: the wire-time yardstick and a small, independent PLC answer
// maker, so a benchmark can feed the driver the replies a real PLC would send.
#ifndef DVP_BENCH_SUPPORT_H
#define DVP_BENCH_SUPPORT_H

#include "dvpdriver.h"
#include "registers/register_store.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <cstdint>
#include <vector>

namespace bench {

// 115200 baud, 7E1: start bit, 7 data bits, parity, stop bit = 10 bit times per character.
constexpr double kBaud = 115200.0;
constexpr double kBitsPerChar = 10.0;

inline double WireSeconds(int64_t chars)
{
    return double(chars) * kBitsPerChar / kBaud;
}

// Characters of one transaction on the wire: every request sent plus every reply expected.
inline int64_t WireChars(const QVector<SendFrame> &frames)
{
    int64_t chars = 0;
    for (const SendFrame &f : frames)
        chars += int64_t(f.requestLength) + f.replyLength;
    return chars;
}

// Reports the transaction's wire figures beside the time: "wire_chars" per operation and
// "of_wire", the measured time per operation as a fraction of that wire time (a rate counter
// inverted, so Google Benchmark divides the time by the wire time itself).
inline void ReportWire(benchmark::State &state, double wireCharsPerOp)
{
    state.counters["wire_chars"] = wireCharsPerOp;
    state.counters["of_wire"] =
        benchmark::Counter(WireSeconds(1) * wireCharsPerOp * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Same, when operations carry different wire times: the total wire characters of the run.
inline void ReportWireTotal(benchmark::State &state, double totalChars)
{
    const double iterations = state.iterations() > 0 ? double(state.iterations()) : 1.0;
    state.counters["wire_chars"] = totalChars / iterations;
    state.counters["of_wire"] = benchmark::Counter(
        WireSeconds(1) * totalChars, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The answer a PLC gives to a Modbus ASCII request (functions 01, 02, 03, 05, 06, 16), built here
// from the request's own characters with this file's own LRC. Read data follow `seed`.
QByteArray PlcAnswer(const QByteArray &request, uint32_t seed = 1);

// What the reply handling does with the reply to a read frame: check it, decode its data, store
// the values. False when the check refused it.
bool CheckAndStore(const QByteArray &reply, const SendFrame &frame, dvp::RegisterImage &image,
                   dvp::StationRegisterList &stations, bool multiStation);

// Read jobs and write jobs the way the driver's lists hold them.
PlcVar ReadJob(int32_t areaType, int32_t address, int32_t count, int32_t station);
PlcVar WriteJob(int32_t areaType, int32_t address, int32_t count, int32_t station);

// Device number text of an element index (X/Y octal, 32-bit counters from C200).
QString AddressText(int32_t areaType, int32_t index);

}  // namespace bench

#endif
