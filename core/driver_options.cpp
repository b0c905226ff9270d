// SetDriverOption: the additional export through which a host opts into RTU or Modbus TCP and the
// time plan.
#include "core/driver_options.h"

#include "core/delta_dvp_series.h"
#include "protocol/mbap_codec.h"
#include "protocol/read_request.h"
#include "protocol/rtu_codec.h"

using namespace dvp;

namespace {

constexpr int32_t kReadRequestBytes = 6;  // station, function, address, quantity
constexpr int32_t kMaxCharTimeNs = 1000000000;
constexpr int32_t kMaxTurnaroundUs = 10000000;
// RTU's silence between frames: 3.5 characters, never under 1.75 ms (what fast lines keep).
constexpr int64_t kMinRtuFrameGapNs = 1750000;

}  // namespace

// Splits a read's cost into a fixed part and a part per data byte. In ASCII the fixed part is 17 +
// 11 = 28 characters, so 1041667 ns per character and a 5 ms turnaround give 34166676 ns, plus
// 2083334 ns per data byte.
PlanCosts dvp::ReadPlanCosts(const Framing &framing, int64_t charTimeNs, int64_t turnaroundNs)
{
    PlanCosts c;
    const int64_t chars =
        int64_t(framing.wireLength(kReadRequestBytes)) + framing.wireLength(kReadReplyDataOffset);
    c.requestNs = chars * charTimeNs + turnaroundNs;
    // RTU is recognised by the address of the shared framing object, so a copy would miss the gap.
    // At 1145833 ns per character the gap is 4010415 ns; at 95486 ns it would be 334201, so the
    // minimum applies.
    if (&framing == &RtuFraming())
        c.requestNs += qMax(charTimeNs * 7 / 2, kMinRtuFrameGapNs);
    c.perDataByteNs = int64_t(framing.wireSpan(1)) * charTimeNs;
    return c;
}

int32_t Delta_DVP_Series::SetDriverOption(int32_t option, int32_t value)
{
    if (option == DriverOptionWithdrawJobs) {
        if (value != 0 && value != 1)
            return 0;
        // Zero is a valid value that withdraws nothing.
        if (value == 0)
            return 1;
        QList<OwedCallback> owed;
        {
            // The inner scope releases the lock before CallOwed, which must be called with no lock
            // held.
            const JobQueues::Locked q = queues.Lock();
            q->WithdrawJobs(comInfo ? comInfo->localNode : 0, owed);
        }
        CallOwed(owed);
        return 1;
    }
    // The settings are part of the queue state, so they change only under its lock. A refused
    // value leaves the old setting in place.
    const JobQueues::Locked q = queues.Lock();
    DriverSettings &settings = q->settings;
    switch (option) {
    case DriverOptionFraming:
        switch (value) {
        case DriverFramingAscii: settings.framing = &AsciiFraming(); return 1;
        case DriverFramingRtu: settings.framing = &RtuFraming(); return 1;
        case DriverFramingModbusTcp: settings.framing = &ModbusTcpFraming(); return 1;
        default: return 0;
        }
    case DriverOptionReadPlan:
        if (value != DriverPlanSpans && value != DriverPlanTime)
            return 0;
        settings.readPlan = value;
        return 1;
    case DriverOptionCharTimeNs:
        if (value < 1 || value > kMaxCharTimeNs)
            return 0;
        settings.charTimeNs = value;
        return 1;
    case DriverOptionTurnaroundUs:
        if (value < 0 || value > kMaxTurnaroundUs)
            return 0;
        // Widened before multiplying: the largest accepted value, 10000000, becomes 10000000000
        // ns, which does not fit in 32 bits.
        settings.turnaroundNs = int64_t(value) * 1000;
        return 1;
    default: return 0;
    }
}

extern "C" {

DVP_EXPORT int32_t SetDriverOption(int32_t option, int32_t value)
{
    return Driver().SetDriverOption(option, value);
}
}
