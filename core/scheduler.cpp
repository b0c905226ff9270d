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

QList<PlcVar> *Delta_DVP_Series::ListOf(int32_t kind)
{
    switch (kind) {
    case JobWrite: return &WriteVarList;
    case JobOnceRead: return &OnceReadVarList;
    case JobRead: return &ReadVarList;
    default: return nullptr;
    }
}

int Delta_DVP_Series::BuildJobFrames(const PlcVar &job, int32_t kind, bool forwarded)
{
    // Forwarding records keep their own format whatever the framing option says.
    framesFraming = forwarded ? &AsciiFraming() : framing;
    if (kind != JobWrite) {
        return forwarded ? BuildForwardRead(job, SendFrameList, *framesFraming)
                         : BuildReadRequest(job, SendFrameList, *framesFraming);
    }
    const int built = forwarded ? BuildForwardWrite(job, SendFrameList, *framesFraming)
                                : BuildWriteRequest(job, SendFrameList, *framesFraming);
    // Written values show in the local copy as soon as they are on their way (a write to the
    // inputs, which has no frame, included); while the link fails a Modbus write leaves that to
    // SetRegisterData.
    if (forwarded || !lastReplyFailed)
        localCopy.Store(MultiStation(), job.areaType, job.station, job.address, job.count,
                        job.data);
    return built;
}

SendFrame *Delta_DVP_Series::ComCommunication()
{
    if (!comInfo)
        return nullptr;
    QList<OwedCallback> owed;
    listMutex.lock();
    // A queued frame (the second of a split job, or one to resend) goes out first, as built.
    while (SendFrameList.isEmpty()) {
        const int32_t kind = PickJobKind(!WriteVarList.isEmpty(), !OnceReadVarList.isEmpty(),
                                         !ReadVarList.isEmpty(), writeStreak, onceReadStreak);
        QList<PlcVar> *list = ListOf(kind);
        if (!list) {
            writeStreak = 0;
            onceReadStreak = 0;
            comInfo->readCycleDone = 1;
            break;
        }

        jobKind = kind;
        const PlcVar job = list->first();
        // The mode is read per picked job; frames already queued keep the kind they were built as.
        const bool forwarded = comInfo->forwardMode != 0;
        const int built = BuildJobFrames(job, kind, forwarded);
        if (built <= 0) {
            // A job no builder can serve would block its list for ever: it leaves at once, and
            // the pick goes on. The streaks only count jobs that were served.
            list->removeFirst();
            if (kind == JobOnceRead)
                FailOnceReadRequest(job, owed);
            continue;
        }

        framesForwarded = forwarded;
        jobFramesAnswered = 0;
        jobFramesPlanned = built;
        MirrorFrameCounts();
        servedJob = job;
        if (kind == JobWrite) {
            ++writeStreak;
        } else if (kind == JobOnceRead) {
            ++onceReadStreak;
        } else {
            servedReadGeneration = readListGeneration;
            writeStreak = 0;
            onceReadStreak = 0;
        }
    }
    listMutex.unlock();

    CallOwed(owed);
    // Only this thread changes SendFrameList, so its head is read safely without the lock.
    return SendFrameList.isEmpty() ? nullptr : &SendFrameList.first();
}
