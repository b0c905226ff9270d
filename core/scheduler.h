// The scheduler's pick, as a pure function of what is queued and of the runs served so far.
#ifndef DVP_SCHEDULER_H
#define DVP_SCHEDULER_H

#include <cstdint>

namespace dvp {

// The list that serves next (a JobKind): writes, then one-shot reads, each while fewer than
// five of its jobs have been served in a row, then the read list; JobNone when none may.
int32_t PickJobKind(bool writes, bool onceReads, bool reads, int32_t writeStreak,
                    int32_t onceReadStreak);

}  // namespace dvp

#endif
