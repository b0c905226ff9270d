// Picking the next job: writes first, then one-shot reads, then the read list, with at most five
// writes and five one-shot reads in a row so that the read list is never starved.
#include "core/scheduler.h"
#include "core/delta_dvp_series.h"
#include "protocol/forward_record.h"
#include "protocol/read_request.h"
#include "protocol/write_request.h"

using namespace dvp;

namespace {

constexpr int32_t kStreakLimit = 5;

}  // namespace

int32_t dvp::PickJobKind(bool writes, bool onceReads, bool reads, int32_t writeStreak,
                         int32_t onceReadStreak)
{
    if (writes && writeStreak < kStreakLimit)
        return JobWrite;
    if (onceReads && onceReadStreak < kStreakLimit)
        return JobOnceRead;
    return reads ? JobRead : JobNone;
}

int Delta_DVP_Series::BuildJobFrames(QueueState &q, const PlcVar &job, int32_t kind, bool forwarded)
{
    Requests &frames = flight.requests;
    // Forwarding records keep their own format whatever the framing option says.
    flight.framing = forwarded ? &AsciiFraming() : q.settings.framing;
    const Framing &framing = *flight.framing;
    if (kind != JobWrite) {
        return forwarded ? BuildForwardRead(job, frames, framing)
                         : BuildReadRequest(job, frames, framing);
    }
    const int built = forwarded ? BuildForwardWrite(job, frames, framing)
                                : BuildWriteRequest(job, frames, framing);
    if (WrittenValuesEnter(WriteMoment::Built, job, q.lastReplyFailed, forwarded))
        localCopy.Store(MultiStation(), job.areaType, job.station, job.address, job.count,
                        job.data);
    return built;
}

SendFrame *Delta_DVP_Series::ComCommunication()
{
    if (!comInfo)
        return nullptr;
    QList<OwedCallback> owed;
    {
        const JobQueues::Locked q = queues.Lock();
        // A queued frame (the second of a split job, or one to resend) goes out first, as built.
        while (flight.requests.isEmpty()) {
            const int32_t kind =
                PickJobKind(!q->writes.isEmpty(), !q->onceReads.isEmpty(), !q->reads.isEmpty(),
                            q->writeStreak, q->onceReadStreak);
            QList<PlcVar> *list = q->ListOf(kind);
            if (!list) {
                q->writeStreak = 0;
                q->onceReadStreak = 0;
                comInfo->readCycleDone = 1;
                break;
            }

            flight.kind = kind;
            const PlcVar job = list->first();
            // The mode is read per picked job; frames already queued keep the kind they were
            // built as.
            const bool forwarded = comInfo->forwardMode != 0;
            const int built = BuildJobFrames(*q, job, kind, forwarded);
            if (built <= 0) {
                // A job no builder can serve would block its list for ever: it leaves at once,
                // and the pick goes on. The streaks only count jobs that were served.
                list->removeFirst();
                if (kind == JobOnceRead)
                    q->FailOnceReadRequest(job, comInfo->localNode, owed);
                continue;
            }
            flight.Begin(job, kind, forwarded, built, q->readListGeneration);
            q->servingKind = kind;
            flight.MirrorCounts(*comInfo);
            q->CountServed(kind);
        }
    }

    CallOwed(owed);
    // Only this thread changes the frames in flight, so their head is read safely unlocked.
    return flight.HandOut();
}
