// Picking the next job: writes first, then one-shot reads, then the read list, with at most five
// writes and five one-shot reads in a row so that the read list is never starved.
#include "core/delta_dvp_series.h"
#include "protocol/forward_record.h"
#include "protocol/read_request.h"
#include "protocol/write_request.h"

using namespace dvp;

namespace {

constexpr int32_t kStreakLimit = 5;

} // namespace

SendFrame *Delta_DVP_Series::ComCommunication()
{
    if (!comInfo)
        return nullptr;
    QList<OwedCallback> owed;
    listMutex.lock();
    // A queued frame (the second of a split job, or one to resend) goes out first, as built.
    while (SendFrameList.isEmpty()) {
        QList<PlcVar> *list = nullptr;
        int32_t kind = JobNone;
        if (!WriteVarList.isEmpty() && writeStreak < kStreakLimit) {
            list = &WriteVarList;
            kind = JobWrite;
        } else if (!OnceReadVarList.isEmpty() && onceReadStreak < kStreakLimit) {
            list = &OnceReadVarList;
            kind = JobOnceRead;
        } else if (!ReadVarList.isEmpty()) {
            list = &ReadVarList;
            kind = JobRead;
        } else {
            writeStreak = 0;
            onceReadStreak = 0;
            comInfo->readCycleDone = 1;
            break;
        }

        jobKind = kind;
        const PlcVar job = list->first();
        // The mode is read per picked job; frames already queued keep the kind they were built as.
        const bool forwarded = comInfo->forwardMode != 0;
        int built = 0;
        if (kind == JobWrite) {
            built = forwarded ? BuildForwardWrite(job, SendFrameList)
                              : BuildWriteRequest(job, SendFrameList);
            // Written values show in the local copy as soon as they are on their way (a write to
            // the inputs, which has no frame, included); while the link fails a Modbus write
            // leaves that to SetRegisterData.
            if (forwarded || !lastReplyFailed)
                StoreJobValues(job);
        } else {
            built = forwarded ? BuildForwardRead(job, SendFrameList)
                              : BuildReadRequest(job, SendFrameList);
        }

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
