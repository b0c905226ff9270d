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
bool AnswersRead(const Message &reply, const PlcVar &job)
{
    const int32_t function = ReadFunction(job.areaType);
    const int64_t bytes = ReadReplyDataBytes(job.areaType, job.count);
    return function != 0 && Byte(reply, 1) == function
           && reply.size() == kReadReplyDataOffset + bytes && Byte(reply, 2) == bytes;
}

// Modbus serial framing has no transaction number: a write is confirmed only by an answer that
// repeats station, function, address and value (05, 06) or quantity (15, 16) of the request.
// Our own request is the reference; a forwarding record leaves the function to the party that
// performs the access, so there the job says what each function would have written.
bool ConfirmsWrite(const Message &reply, const SendFrame &frame, bool forwarded,
                   const Framing &framing)
{
    if (reply.size() != kWriteEchoBytes)
        return false;
    uint8_t echo[kWriteEchoBytes];
    if (forwarded) {
        if (!WriteEcho(frame.job, Byte(reply, 1), echo))
            return false;
    } else {
        Message request;
        if (!framing.messagePrefix(frame.request, kWriteEchoBytes, request))
            return false;
        const int function = Byte(request, 1);
        if (function != 5 && function != 6 && function != 15 && function != 16)
            return false;
        for (int j = 0; j < kWriteEchoBytes; ++j)
            echo[j] = uint8_t(request.at(j));
    }
    for (int j = 0; j < kWriteEchoBytes; ++j) {
        if (Byte(reply, j) != echo[j])
            return false;
    }
    return true;
}

}  // namespace

int CheckReply(const QByteArray &reply, int32_t length, const SendFrame &frame, bool forwarded,
               Message *message, const Framing &framing)
{
    const PlcVar &job = frame.job;
    if (job.station == 0 && length == 0)
        return 2;  // a broadcast gets no answer
    if (job.direction != 0 && job.direction != 1)
        return 0;
    Message m;
    // Every answer starts with station and function.
    if (!framing.unwrap(reply, length, m) || m.size() < 2)
        return 0;
    // A late answer of another station must not be taken for this one; an exception reply (a
    // refusal) carries another function and fails both tests below.
    if (Byte(m, 0) != (job.station & 0xFF))
        return 0;
    int verdict = 0;
    if (job.direction == 0)
        verdict = AnswersRead(m, job) ? 1 : 0;
    else
        verdict = ConfirmsWrite(m, frame, forwarded, framing) ? 2 : 0;
    if (verdict != 0 && message)
        *message = m;
    return verdict;
}

bool IsExceptionReply(const QByteArray &reply, int32_t length, const SendFrame &frame,
                      const Framing &framing)
{
    // Station, function | 0x80, exception code.
    Message m;
    if (!framing.unwrap(reply, length, m) || m.size() != 3)
        return false;
    return Byte(m, 0) == (frame.job.station & 0xFF) && (Byte(m, 1) & 0x80) != 0;
}

}  // namespace dvp
