// Handling of the reply to the frame in flight: classify it, store its values, then advance the
// job to its next frame, retry it, or retire it (dropping a failed station's other jobs), and
// report the result code.
#include "core/delta_dvp_series.h"
#include "core/reply_outcome.h"
#include "protocol/reply_check.h"
#include "protocol/reply_decoder.h"

#include <algorithm>
#include <limits>

using namespace dvp;

namespace {

// The host owns the counters and may hand over any value: count without overflowing.
int32_t Incremented(int32_t v)
{
    return v == std::numeric_limits<int32_t>::max() ? v : v + 1;
}

void CopyWithoutData(PlcVar &to, const PlcVar &from)
{
    to = from;
    to.data = QByteArray();
}

bool SameRequest(const PlcVar &a, const PlcVar &b)
{
    return a.clientKind == b.clientKind && a.clientId == b.clientId;
}

}  // namespace

void Delta_DVP_Series::FailOnceReadRequest(const PlcVar &block, QList<OwedCallback> &owed)
{
    // The relayed path keeps no callbacks and its blocks stay as they are.
    if (!comInfo || block.ownerNode != comInfo->localNode)
        return;
    // The request has failed: its other blocks would only end in a second callback.
    for (int i = OnceReadVarList.size() - 1; i >= 0; --i) {
        if (SameRequest(OnceReadVarList.at(i), block))
            OnceReadVarList.removeAt(i);
    }
    for (const OwedCallback &c : owed) {
        if (c.clientKind == block.clientKind && c.clientId == block.clientId)
            return;
    }
    owed.append({block.clientKind, block.clientId, 2});
}

void Delta_DVP_Series::CallOwed(const QList<OwedCallback> &owed)
{
    for (const OwedCallback &c : owed) {
        const CallBackFunc func = callBackFunc;
        if (func && comInfo)
            func(comInfo->callBackTag, c.clientKind, c.clientId, c.status);
    }
}

PlcVar *Delta_DVP_Series::DataCom(QByteArray *reply, int32_t length)
{
    if (!comInfo || SendFrameList.isEmpty())
        return nullptr;
    const QByteArray none;
    const QByteArray &bytes = reply ? *reply : none;
    if (!reply)
        length = 0;

    const SendFrame &frame = SendFrameList.first();
    const bool local = frame.job.ownerNode == comInfo->localNode;
    const ReplyVerdict verdict = CheckReply(bytes, length, frame, framesForwarded, *framesFraming);
    if (verdict.carriesValues && local) {
        const ReadValues v = DecodeReadReply(frame.job, verdict.message);
        localCopy.Store(MultiStation(), v.areaType, v.station, v.first, v.count, v.data);
    }
    const int32_t code = ResultCode(verdict, local, frame.job.clientKind);
    const bool good = verdict.reason == ReplyReason::Accepted;

    if (good) {
        if (PlcVar *nextFrame = AdvanceJob(code))
            return nextFrame;
    } else if (PlcVar *retry = RetryOrGiveUp()) {
        return retry;
    }
    // Whether a job given up now was refused by a live station rather than lost.
    const bool refusedByStation = verdict.reason == ReplyReason::Exception;

    QList<OwedCallback> owed;
    listMutex.lock();
    RetireServedJob(good, local, owed);
    // A station that stopped answering or answers garbage: its queued jobs would fail the same
    // way. A station that refused one request is alive, so nothing else goes.
    if (lastReplyFailed && !refusedByStation)
        DropStationJobs(servedJob.station, owed);
    finishedJob.resultCode = code;
    listMutex.unlock();

    CallOwed(owed);
    return &finishedJob;
}

PlcVar *Delta_DVP_Series::AdvanceJob(int32_t code)
{
    {
        // SetRegisterData reads the flag from other threads, under the same lock.
        QMutexLocker lock(&listMutex);
        lastReplyFailed = false;
    }
    // The limit bounds failures in a row: a good reply ends the run.
    comInfo->retryCount = 0;
    SendFrameList.removeFirst();
    // Counted by the driver itself: the host's record may have been swapped for a fresh one
    // since the job was built, and its counters say nothing about this job.
    jobFramesAnswered = Incremented(jobFramesAnswered);
    MirrorFrameCounts();
    if (jobFramesAnswered < jobFramesPlanned && !SendFrameList.isEmpty()) {
        QMutexLocker lock(&listMutex);
        finishedJob.resultCode = code;
        return &finishedJob;
    }
    // The plan is met: anything still queued belongs to no job.
    SendFrameList.clear();
    return nullptr;
}

PlcVar *Delta_DVP_Series::RetryOrGiveUp()
{
    {
        QMutexLocker lock(&listMutex);
        lastReplyFailed = true;
        readCyclePos = 0;
        comInfo->readCycleDone = 0;
    }
    comInfo->retryCount = Incremented(comInfo->retryCount);
    if (comInfo->retryCount <= comInfo->retryLimit) {
        // The frame stays at the head and goes out again unchanged.
        QMutexLocker lock(&listMutex);
        finishedJob.resultCode = 0;
        return &finishedJob;
    }
    comInfo->retryCount = 0;
    SendFrameList.clear();
    return nullptr;
}

void Delta_DVP_Series::RetireServedJob(bool good, bool local, QList<OwedCallback> &owed)
{
    // A read from a list rebuilt while it was in flight belongs to no entry of the new list.
    const bool currentRead = jobKind == JobRead && servedReadGeneration == readListGeneration;

    if (good && local && currentRead && comInfo->readCycleDone == 0) {
        // Only cyclic reads read the list through; other jobs in between do not count.
        ++readCyclePos;
        if (readCyclePos > ReadVarList.size()) {
            readCyclePos = 0;
            comInfo->readCycleDone = 1;
        }
    }

    switch (jobKind) {
    case JobWrite:
        if (!WriteVarList.isEmpty())
            WriteVarList.removeFirst();
        CopyWithoutData(finishedJob, servedJob);
        break;
    case JobOnceRead:
        if (!OnceReadVarList.isEmpty()) {
            const PlcVar head = OnceReadVarList.takeFirst();
            if (lastReplyFailed) {
                FailOnceReadRequest(head, owed);
            } else if (local) {
                // One callback per request, when its last queued block is retired.
                const bool more =
                    std::any_of(OnceReadVarList.cbegin(), OnceReadVarList.cend(),
                                [&](const PlcVar &v) { return SameRequest(v, head); });
                if (!more)
                    owed.append({head.clientKind, head.clientId, 1});
            }
        }
        CopyWithoutData(finishedJob, servedJob);
        break;
    case JobRead:
        if (currentRead && !ReadVarList.isEmpty())
            ReadVarList.move(0, ReadVarList.size() - 1);
        CopyWithoutData(finishedJob, servedJob);
        break;
    default: break;
    }
}

void Delta_DVP_Series::DropStationJobs(int32_t station, QList<OwedCallback> &owed)
{
    // Single-station mode has one station: every queued job goes.
    const bool multi = comInfo->multiStation != 0;
    QList<PlcVar> dropped;
    for (int i = OnceReadVarList.size() - 1; i >= 0; --i) {
        if (!multi || OnceReadVarList.at(i).station == station)
            dropped.prepend(OnceReadVarList.takeAt(i));
    }
    // Each dropped request is told once; its blocks left for other stations go with it.
    for (const PlcVar &v : dropped)
        FailOnceReadRequest(v, owed);
    if (multi) {
        for (int i = WriteVarList.size() - 1; i >= 0; --i) {
            if (WriteVarList.at(i).station == station)
                WriteVarList.removeAt(i);
        }
    } else {
        WriteVarList.clear();
    }
}
