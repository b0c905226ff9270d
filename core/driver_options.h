// The figures the time plan works with, from the driver's options.
#ifndef DVP_DRIVER_OPTIONS_H
#define DVP_DRIVER_OPTIONS_H

#include "lists/read_plan.h"
#include "protocol/framing.h"

namespace dvp {

// A read request of 6 message bytes and its reply of 3 + data bytes in `framing`, at
// `charTimeNs` per character, plus the turnaround and, in RTU, the silence before each request.
PlanCosts ReadPlanCosts(const Framing &framing, int64_t charTimeNs, int64_t turnaroundNs);

}  // namespace dvp

#endif
