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

}  // namespace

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
    if (!comInfo || flight.requests.isEmpty())
        return nullptr;
    const QByteArray none;
    const QByteArray &bytes = reply ? *reply : none;
    if (!reply)
        length = 0;

    // Classify.
    const SendFrame &frame = flight.requests.frames.first();
    const bool local = frame.job.ownerNode == comInfo->localNode;
    const ReplyVerdict verdict = CheckReply(bytes, length, frame, flight.requests.messages.front(),
                                            flight.forwarded, *flight.framing);
    const int32_t code = ResultCode(verdict, local, frame.job.clientKind);
    const bool good = verdict.reason == ReplyReason::Accepted;
    // Whether a job given up now was refused by a live station rather than lost.
    const bool refusedByStation = verdict.reason == ReplyReason::Exception;

    // Store.
    if (verdict.carriesValues && local) {
        const ReadValues v = DecodeReadReply(frame.job, verdict.message);
        localCopy.Store(MultiStation(), v.areaType, v.station, v.first, v.count, v.data);
    }

    // Retire: the next frame of the job, the same frame again, or the job done with.
    QList<OwedCallback> owed;
    {
        const JobQueues::Locked q = queues.Lock();
        q->lastReplyFailed = !good;
        if (good ? NextFrame() : Resend(*q)) {
            flight.finishedJob.resultCode = good ? code : 0;
        } else {
            RetireServedJob(*q, good, local, owed);
            q->servingKind = JobNone;
            // A station that stopped answering or answers garbage: its queued jobs would fail
            // the same way. A station that refused one request is alive, so nothing else goes.
            if (!good && !refusedByStation)
                q->DropStationJobs(flight.servedJob.station, comInfo->multiStation != 0,
                                   comInfo->localNode, owed);
            flight.finishedJob.resultCode = code;
        }
    }

    CallOwed(owed);
    return &flight.finishedJob;
}

bool Delta_DVP_Series::NextFrame()
{
    // The limit bounds failures in a row: a good reply ends the run.
    comInfo->retryCount = 0;
    // Counted by the driver itself: the host's record may have been swapped for a fresh one
    // since the job was built, and its counters say nothing about this job.
    const bool more = flight.Answered();
    flight.MirrorCounts(*comInfo);
    return more;
}

bool Delta_DVP_Series::Resend(QueueState &q)
{
    q.readCyclePos = 0;
    comInfo->readCycleDone = 0;
    comInfo->retryCount = Incremented(comInfo->retryCount);
    // The frame stays at the head and goes out again unchanged, but for the transaction
    // number a framing with one stamps anew as it is handed out.
    if (comInfo->retryCount <= comInfo->retryLimit)
        return true;
    comInfo->retryCount = 0;
    flight.requests.clear();
    return false;
}

void Delta_DVP_Series::RetireServedJob(QueueState &q, bool good, bool local,
                                       QList<OwedCallback> &owed)
{
    const int32_t localNode = comInfo->localNode;
    // A read from a list rebuilt while it was in flight belongs to no entry of the new list.
    const bool currentRead =
        flight.kind == JobRead && flight.servedReadGeneration == q.readListGeneration;

    if (good && local && currentRead && comInfo->readCycleDone == 0) {
        // Only cyclic reads read the list through; other jobs in between do not count.
        ++q.readCyclePos;
        if (q.readCyclePos > q.reads.size()) {
            q.readCyclePos = 0;
            comInfo->readCycleDone = 1;
        }
    }

    switch (flight.kind) {
    case JobWrite:
        if (!q.writes.isEmpty())
            q.writes.removeFirst();
        CopyWithoutData(flight.finishedJob, flight.servedJob);
        break;
    case JobOnceRead:
        if (!q.onceReads.isEmpty()) {
            const PlcVar head = q.onceReads.takeFirst();
            if (!good) {
                q.FailOnceReadRequest(head, localNode, owed);
            } else if (local) {
                // One callback per request, when its last queued block is retired.
                const bool more =
                    std::any_of(q.onceReads.cbegin(), q.onceReads.cend(), [&](const PlcVar &v) {
                        return v.clientKind == head.clientKind && v.clientId == head.clientId;
                    });
                if (!more)
                    owed.append({head.clientKind, head.clientId, 1});
            }
        }
        CopyWithoutData(flight.finishedJob, flight.servedJob);
        break;
    case JobRead:
        if (currentRead && !q.reads.isEmpty())
            q.reads.move(0, q.reads.size() - 1);
        CopyWithoutData(flight.finishedJob, flight.servedJob);
        break;
    default: break;
    }
}
