#include "protocol/reply_check.h"

#include "protocol/area_table.h"
#include "protocol/read_request.h"
#include "protocol/write_request.h"

namespace dvp {

namespace {

int Byte(const Message &message, int j)
{
    return uint8_t(message.at(j));
}

// A read reply answers the job when it carries the read function and exactly the data bytes the
// request asked for, and its byte count says so.
ReplyReason AnswersRead(const Message &reply, const PlcVar &job)
{
    const int32_t function = ReadFunction(job.areaType);
    const int64_t bytes = ReadReplyDataBytes(job.areaType, job.count);
    if (function == 0 || Byte(reply, 1) != function)
        return ReplyReason::WrongFunction;
    if (reply.size() != kReadReplyDataOffset + bytes || Byte(reply, 2) != bytes)
        return ReplyReason::WrongByteCount;
    return ReplyReason::Accepted;
}

// Modbus serial framing has no transaction number: a write is confirmed only by an answer that
// repeats station, function, address and value (05, 06) or quantity (15, 16) of the request.
// The request message we sent is the reference; a forwarding record leaves the function to the
// party that performs the access, so there the job says what each function would have written.
ReplyReason ConfirmsWrite(const Message &reply, const SendFrame &frame, const Message &request,
                          bool forwarded)
{
    if (reply.size() != kWriteEchoBytes)
        return ReplyReason::WrongEcho;
    uint8_t echo[kWriteEchoBytes];
    if (forwarded) {
        if (!WriteEcho(frame.job, Byte(reply, 1), echo))
            return ReplyReason::WrongFunction;
    } else {
        if (request.size() < kWriteEchoBytes)
            return ReplyReason::WrongEcho;
        const int function = Byte(request, 1);
        if (function != 5 && function != 6 && function != 15 && function != 16)
            return ReplyReason::WrongFunction;
        for (int j = 0; j < kWriteEchoBytes; ++j)
            echo[j] = uint8_t(request.at(j));
    }
    if (Byte(reply, 1) != echo[1])
        return ReplyReason::WrongFunction;
    for (int j = 0; j < kWriteEchoBytes; ++j) {
        if (Byte(reply, j) != echo[j])
            return ReplyReason::WrongEcho;
    }
    return ReplyReason::Accepted;
}

// Station, function | 0x80, exception code, from the job's station.
bool IsException(const Message &m, const PlcVar &job)
{
    return m.size() == 3 && Byte(m, 0) == (job.station & 0xFF) && (Byte(m, 1) & 0x80) != 0;
}

}  // namespace

ReplyVerdict CheckReply(const QByteArray &reply, int32_t length, const SendFrame &frame,
                        const Message &request, bool forwarded, const Framing &framing)
{
    const PlcVar &job = frame.job;
    ReplyVerdict v;
    v.lengthAsExpected = length == frame.replyLength;
    if (length == 0 && frame.replyLength != 0) {
        v.reason = ReplyReason::NoReply;
        return v;
    }
    Message m;
    const Unwrapped unwrapped = framing.unwrap(reply, length, m);
    // Whether the frame belongs to the request on the wire by its transaction number, in a
    // framing that has one.
    const bool sameTransaction =
        !framing.sameTransaction || framing.sameTransaction(frame.request, reply, length);
    if (!v.lengthAsExpected) {
        // A refusal is shorter than any answer; it is told apart so that a station that refused
        // is known to be alive.
        const bool refusal =
            unwrapped == Unwrapped::Frame && sameTransaction && IsException(m, job);
        v.reason = refusal ? ReplyReason::Exception : ReplyReason::WrongLength;
        v.exceptionCode = refusal ? uint8_t(m.at(2)) : 0;
        return v;
    }
    if (job.station == 0 && length == 0) {
        v.reason = ReplyReason::Accepted;  // a broadcast gets no answer
        return v;
    }
    if (unwrapped != Unwrapped::Frame) {
        v.reason =
            unwrapped == Unwrapped::BadChecksum ? ReplyReason::BadChecksum : ReplyReason::NotAFrame;
        return v;
    }
    // Every answer starts with station and function.
    if (m.size() < 2) {
        v.reason = ReplyReason::NotAFrame;
        return v;
    }
    // Nor a late answer to an earlier request, where the framing tells it by its number.
    if (!sameTransaction) {
        v.reason = ReplyReason::WrongTransaction;
        return v;
    }
    // A late answer of another station must not be taken for this one.
    if (Byte(m, 0) != (job.station & 0xFF)) {
        v.reason = ReplyReason::WrongStation;
        return v;
    }
    if (IsException(m, job)) {
        v.reason = ReplyReason::Exception;
        v.exceptionCode = uint8_t(m.at(2));
        return v;
    }
    if (job.direction == 0)
        v.reason = AnswersRead(m, job);
    else if (job.direction == 1)
        v.reason = ConfirmsWrite(m, frame, request, forwarded);
    else
        v.reason = ReplyReason::WrongFunction;  // a job that is neither read nor write
    if (v.reason == ReplyReason::Accepted) {
        v.carriesValues = job.direction == 0;
        v.message = m;
    }
    return v;
}

}  // namespace dvp
