#include "protocol/reply_check.h"

#include "protocol/address_map.h"
#include "protocol/frame_codec.h"

namespace {

// Characters between ':' and the LRC that every answer carries: station and function.
constexpr int64_t kHeaderChars = 4;
// ':' + LRC + CR LF around them.
constexpr int64_t kFrameChars = 5;

int Char(const QByteArray &bytes, int64_t i)
{
    return uint8_t(bytes.at(int(i)));
}

// A hexadecimal pair of a message byte: each digit reduced to 4 bits, so lower case decodes like
// upper case.
int PairValue(const QByteArray &bytes, int64_t i)
{
    return ((HexValue(Char(bytes, i)) & 0xF) << 4) | (HexValue(Char(bytes, i + 1)) & 0xF);
}

// Station and function of a frame whose reported length reaches at least the function code and
// whose LRC (at length - 4, length - 3, digits compared unreduced so lower case never matches)
// is right. The buffer must hold everything up to the LRC; CR LF may be missing from it.
bool LrcMatches(const QByteArray &reply, int64_t length, int *station, int *function)
{
    if (length < kFrameChars + kHeaderChars || length - 2 > reply.size())
        return false;
    const int64_t bytes = (length - kFrameChars) / 2;
    int sum = 0;
    for (int64_t j = 0; j < bytes; ++j)
        sum = (sum + PairValue(reply, 1 + 2 * j)) & 0xFF;
    const int lrc = (0x100 - sum) & 0xFF;
    if (HexValue(Char(reply, length - 4)) != (lrc >> 4)
        || HexValue(Char(reply, length - 3)) != (lrc & 0xF))
        return false;
    *station = PairValue(reply, 1);
    *function = PairValue(reply, 3);
    return true;
}

// Whether `function` answers the frame. The frame's own request names the write function; a
// forwarding record leaves the choice to the party that performs the access.
bool AnswersFrame(int function, const SendFrame &frame, bool forwarded)
{
    const PlcVar &job = frame.job;
    if (job.direction == 0)
        return function != 0 && function == ReadFunction(job.areaType);
    if (forwarded)
        return IsBitArea(job.areaType) ? (function == 5 || function == 15)
                                       : (function == 6 || function == 16);
    if (frame.request.size() < 5)
        return false;
    return function == PairValue(frame.request, 3);
}

} // namespace

int CheckReply(const QByteArray &reply, int32_t length, const SendFrame &frame, bool forwarded)
{
    const PlcVar &job = frame.job;
    if (job.station == 0 && length == 0)
        return 2;  // a broadcast gets no answer
    if (job.direction != 0 && job.direction != 1)
        return 0;
    int station = 0;
    int function = 0;
    if (!LrcMatches(reply, length, &station, &function))
        return 0;
    // A late answer of another station, or an answer to another request, must not be taken
    // for this one; an exception reply is a refusal.
    if (station != (job.station & 0xFF) || (function & 0x80) != 0
        || !AnswersFrame(function, frame, forwarded))
        return 0;
    return job.direction == 0 ? 1 : 2;
}

bool IsExceptionReply(const QByteArray &reply, int32_t length, const SendFrame &frame)
{
    // ':', station, function | 0x80, exception code, LRC, CR LF: exactly 11 characters.
    constexpr int64_t kExceptionChars = 11;
    if (length != kExceptionChars || reply.size() < kExceptionChars)
        return false;
    if (reply.at(0) != ':' || reply.at(9) != '\r' || reply.at(10) != '\n')
        return false;
    int station = 0;
    int function = 0;
    if (!LrcMatches(reply, length, &station, &function))
        return false;
    return station == (frame.job.station & 0xFF) && (function & 0x80) != 0;
}
