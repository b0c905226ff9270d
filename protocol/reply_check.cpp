#include "protocol/reply_check.h"

#include "protocol/area_table.h"
#include "protocol/frame_codec.h"
#include "protocol/read_request.h"
#include "protocol/write_request.h"

using namespace dvp;

namespace {

// ':' + LRC + CR LF around the message.
constexpr int64_t kFrameChars = 5;
// Station and function: what every answer's message starts with.
constexpr int64_t kHeaderChars = 4;
// A read reply without its data: the frame, station, function and byte count.
constexpr int64_t kReadReplyChars = kFrameChars + kHeaderChars + 2;
// A write answer: the frame around station, function, address, value or quantity.
constexpr int64_t kWriteReplyChars = 17;
constexpr int kEchoBytes = 6;

int Char(const QByteArray &bytes, int64_t i)
{
    return uint8_t(bytes.at(int(i)));
}

// Byte j of the message of a frame that IsAsciiFrame accepted (or of a request we built).
int MessageByte(const QByteArray &frame, int64_t j)
{
    return (HexNibble(Char(frame, 1 + 2 * j)) << 4) | HexNibble(Char(frame, 2 + 2 * j));
}

// Whether the first `length` characters of `reply` are one Modbus ASCII frame: ':', hexadecimal
// pairs (data digits may be lower case), the LRC of those bytes in upper-case digits as they are
// sent, CR LF. Anything else in any position fails: a NUL or ';' is no digit, so it can never
// pass as a value.
bool IsAsciiFrame(const QByteArray &reply, int64_t length)
{
    if (length < kFrameChars + kHeaderChars || length > reply.size()
        || (length - kFrameChars) % 2 != 0)
        return false;
    if (Char(reply, 0) != ':' || Char(reply, length - 2) != '\r' || Char(reply, length - 1) != '\n')
        return false;
    const int64_t bytes = (length - kFrameChars) / 2;
    int sum = 0;
    for (int64_t j = 0; j < bytes; ++j) {
        const int high = HexNibble(Char(reply, 1 + 2 * j));
        const int low = HexNibble(Char(reply, 2 + 2 * j));
        if (high < 0 || low < 0)
            return false;
        sum = (sum + (high << 4) + low) & 0xFF;
    }
    const int lrc = (0x100 - sum) & 0xFF;
    return Char(reply, length - 4) == HexDigit(lrc >> 4)
           && Char(reply, length - 3) == HexDigit(lrc & 0xF);
}

// A read reply answers the job when it carries the read function and exactly the data bytes the
// request asked for, and its byte count says so.
bool AnswersRead(const QByteArray &reply, int64_t length, const PlcVar &job)
{
    const int32_t function = ReadFunction(job.areaType);
    const int64_t bytes = ReadReplyDataBytes(job.areaType, job.count);
    return function != 0 && MessageByte(reply, 1) == function
           && length == kReadReplyChars + 2 * bytes && MessageByte(reply, 2) == bytes;
}

// Modbus serial framing has no transaction number: a write is confirmed only by an answer that
// repeats station, function, address and value (05, 06) or quantity (15, 16) of the request.
// Our own request is the reference; a forwarding record leaves the function to the party that
// performs the access, so there the job says what each function would have written.
bool ConfirmsWrite(const QByteArray &reply, int64_t length, const SendFrame &frame,
                   bool forwarded)
{
    if (length != kWriteReplyChars)
        return false;
    uint8_t echo[kEchoBytes];
    if (forwarded) {
        if (!WriteEcho(frame.job, MessageByte(reply, 1), echo))
            return false;
    } else {
        const QByteArray &request = frame.request;
        if (request.size() < 1 + 2 * kEchoBytes || Char(request, 0) != ':')
            return false;
        for (int j = 0; j < kEchoBytes; ++j) {
            if (HexNibble(Char(request, 1 + 2 * j)) < 0 || HexNibble(Char(request, 2 + 2 * j)) < 0)
                return false;
            echo[j] = uint8_t(MessageByte(request, j));
        }
        const int function = echo[1];
        if (function != 5 && function != 6 && function != 15 && function != 16)
            return false;
    }
    for (int j = 0; j < kEchoBytes; ++j) {
        if (MessageByte(reply, j) != echo[j])
            return false;
    }
    return true;
}

} // namespace

int CheckReply(const QByteArray &reply, int32_t length, const SendFrame &frame, bool forwarded)
{
    const PlcVar &job = frame.job;
    if (job.station == 0 && length == 0)
        return 2;  // a broadcast gets no answer
    if (job.direction != 0 && job.direction != 1)
        return 0;
    if (!IsAsciiFrame(reply, length))
        return 0;
    // A late answer of another station must not be taken for this one; an exception reply (a
    // refusal) carries another function and fails both tests below.
    if (MessageByte(reply, 0) != (job.station & 0xFF))
        return 0;
    if (job.direction == 0)
        return AnswersRead(reply, length, job) ? 1 : 0;
    return ConfirmsWrite(reply, length, frame, forwarded) ? 2 : 0;
}

bool IsExceptionReply(const QByteArray &reply, int32_t length, const SendFrame &frame)
{
    // ':', station, function | 0x80, exception code, LRC, CR LF: exactly 11 characters.
    constexpr int64_t kExceptionChars = 11;
    if (length != kExceptionChars || !IsAsciiFrame(reply, length))
        return false;
    return MessageByte(reply, 0) == (frame.job.station & 0xFF) && (MessageByte(reply, 1) & 0x80) != 0;
}
