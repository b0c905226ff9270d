/*
 * Carries one job through its frames: Begin resets the counts, HandOut exposes the head without
 * removing it, and Answered drops it after a good reply, so a failed frame is still there to
 * resend.
 */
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
    // Other kinds leave the old generation standing, so it has meaning only while kind is JobRead.
    if (jobKind == JobRead)
        servedReadGeneration = generation;
}

bool RequestInFlight::Answered()
{
    requests.removeFirst();
    // Counted without overflowing, though a job has at most two frames.
    if (framesAnswered < std::numeric_limits<int32_t>::max())
        ++framesAnswered;
    if (framesAnswered < framesPlanned && !requests.isEmpty())
        return true;
    requests.clear();
    return false;
}

SendFrame *RequestInFlight::HandOut()
{
    if (requests.isEmpty())
        return nullptr;
    SendFrame &head = requests.frames.first();
    // The number goes into the queued frame itself, and after 65535 wraps to 0.
    if (framing->stampTransaction)
        framing->stampTransaction(head.request, ++transaction);
    return &head;
}

void RequestInFlight::MirrorCounts(ComInfo &info) const
{
    info.framesDone = framesAnswered;
    info.framesPlanned = framesPlanned;
}

}  // namespace dvp
