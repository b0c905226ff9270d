// Verification of a reply against the frame in flight.
#ifndef DVP_REPLY_CHECK_H
#define DVP_REPLY_CHECK_H

#include "dvpdriver.h"
#include "protocol/framing.h"

#include <QByteArray>

namespace dvp {

// Why a reply was not taken as the answer to the frame in flight (Accepted: it was).
enum class ReplyReason {
    Accepted,          // an answer, or no reply where a broadcast gets none
    NoReply,           // nothing where a reply was expected
    NotAFrame,         // the bytes are not one frame of the framing
    BadChecksum,       // a frame whose checksum does not hold
    WrongLength,       // a frame of another length than the frame's reply
    WrongTransaction,  // a frame of another transaction (a late answer to an earlier request)
    WrongStation,      // the answer of another station
    WrongFunction,     // not the function that answers the request
    Exception,         // the station refused the request; exceptionCode says why
    WrongByteCount,    // a read reply of other data bytes than the job asked for
    WrongEcho,         // a write answer that does not repeat the request
};

struct ReplyVerdict {
    ReplyReason reason = ReplyReason::NotAFrame;
    // The code of an exception reply.
    uint8_t exceptionCode = 0;
    // The reply is as long as the frame says its reply is (an exception reply of that length
    // counts with the replies of the right length, one of another length with the wrong ones).
    bool lengthAsExpected = false;
    // An accepted read reply: `message` holds the values to decode.
    bool carriesValues = false;
    // The unwrapped reply, when accepted.
    Message message;
};

// The first `length` bytes of `reply` against `frame`, built from the message `request` (its
// entry beside the frame in Requests; empty for a forwarding record). Accepted means: they unwrap
// to one message of the framing from the job's station; a read reply carries the read function and
// a byte count equal to the data bytes the job asked for; a write answer echoes station, function,
// address and value or quantity of the request. `forwarded` is true when the frame was a forwarding
// record (the receiving party then picks the write function, and the job says what it must echo).
// In a framing with transaction numbers the reply must also carry the number stamped into
// frame.request (the wire bytes as handed out). Failures are told in the order: no reply, wrong
// length (unless it is an exception reply of this transaction), not a frame or bad checksum,
// wrong transaction, wrong station, exception, wrong function, byte count or echo. Never reads
// outside `reply`.
ReplyVerdict CheckReply(const QByteArray &reply, int32_t length, const SendFrame &frame,
                        const Message &request, bool forwarded, const Framing &framing);

}  // namespace dvp

#endif
