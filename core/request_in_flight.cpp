#include "core/request_in_flight.h"

#include <limits>

namespace dvp {

void RequestInFlight::Begin(const PlcVar &job, int32_t jobKind, bool forwardedFrames, int built,
                            uint32_t generation)
{
    kind = jobKind;
    forwarded = forwardedFrames;
    framesAnswered = 0;
    framesPlanned = built;
    servedJob = job;
    if (jobKind == JobRead)
        servedReadGeneration = generation;
}

bool RequestInFlight::Answered()
{
    frames.removeFirst();
    // Counted without overflowing, though a job has at most two frames.
    if (framesAnswered < std::numeric_limits<int32_t>::max())
        ++framesAnswered;
    if (framesAnswered < framesPlanned && !frames.isEmpty())
        return true;
    frames.clear();
    return false;
}

void RequestInFlight::MirrorCounts(ComInfo &info) const
{
    info.framesDone = framesAnswered;
    info.framesPlanned = framesPlanned;
}

}  // namespace dvp
