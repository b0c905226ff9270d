// The request in flight: the frames of the job being served, what the job is, and how far its
// frames got. Only the communication thread (ComCommunication, DataCom) changes it, so it has no
// lock; the loop sets it while it holds the queues' lock, since the job it describes came from
// them.
#ifndef DVP_REQUEST_IN_FLIGHT_H
#define DVP_REQUEST_IN_FLIGHT_H

#include "core/job_queues.h"
#include "dvpdriver.h"
#include "protocol/ascii_codec.h"

#include <QList>

namespace dvp {

struct RequestInFlight {
    // The head is the frame on the wire, with the message it wraps; the rest of the job's frames
    // follow it.
    Requests requests;
    // The JobKind of the job, JobNone before the first.
    int32_t kind = JobNone;
    // True when the frames were built as forwarding records (the reply check then accepts either
    // write function of the area).
    bool forwarded = false;
    // The framing the frames were built in; their replies are checked in it.
    const Framing *framing = &AsciiFraming();
    // The read-list generation a cyclic read was served from.
    uint32_t servedReadGeneration = 0;
    // Copy of the job whose frames are in flight, so its completion is reported as served even
    // when its list entry changed meanwhile.
    PlcVar servedJob;
    // The record DataCom returns.
    PlcVar finishedJob;
    // Frames the job was built into, and how many of them were answered well. The job is
    // complete only when every one is; ComInfo's framesPlanned/framesDone only mirror these for
    // the host, which owns that record and may swap it while a job is in flight.
    int32_t framesPlanned = 0;
    int32_t framesAnswered = 0;
    // The transaction number the head frame was last handed out with, in a framing that has
    // one; it advances with every frame handed out, so a retry is a transaction of its own.
    uint16_t transaction = 0;

    // Starts serving `job` of that kind, built into `built` frames (already in `requests`) as
    // forwarding records or not; `generation` is the read list's at that moment.
    void Begin(const PlcVar &job, int32_t jobKind, bool forwardedFrames, int built,
               uint32_t generation);
    // A good reply to the head frame: true when the job has a frame still to go. Otherwise the
    // plan is met and anything still queued, belonging to no job, is cleared.
    bool Answered();
    // The head frame as it goes out now: in a framing with transaction numbers, stamped with
    // the next one (every handing out is a send of its own, a retry included).
    SendFrame *HandOut();
    // Copies the frame counts into the host's record.
    void MirrorCounts(ComInfo &info) const;
};

}  // namespace dvp

#endif
