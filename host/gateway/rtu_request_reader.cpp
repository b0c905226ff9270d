/*
 * Cuts a stream of serial bytes into requests whose CRC is right. Fed bytes are taken by length
 * where the function gives one, and otherwise wait for the line's silence. A failed frame sets a
 * noise state in which input is only counted, and silence alone clears it.
 */
#include "rtu_request_reader.h"

#include "wire/rtu_line.h"

namespace {

bool Unwrap(const QByteArray &frame, MbapRequest *out)
{
    // Unit, function and two CRC bytes are the least a frame can have.
    if (frame.size() < 4 || !RtuCrcOk(frame))
        return false;
    out->transaction = 0;
    out->unit = uint8_t(frame.at(0));
    out->pdu = frame.mid(1, frame.size() - 3);
    return true;
}

}  // namespace

void RtuRequestReader::Drop()
{
    dropped += buffer.size();
    buffer.clear();
    noise = true;
}

void RtuRequestReader::Feed(const QByteArray &bytes)
{
    if (noise) {
        dropped += bytes.size();
        return;
    }
    buffer.append(bytes);
    // A frame of no known length longer than any frame, or bytes fed faster than taken.
    if (buffer.size() > 2 * kRtuMaxFrame
        || (RtuRequestLength(buffer) == 0 && buffer.size() > kRtuMaxFrame))
        Drop();
}

bool RtuRequestReader::Take(MbapRequest *out)
{
    // Noise and a length not yet known both end as "nothing to take".
    const int length = noise ? -1 : RtuRequestLength(buffer);
    if (length > kRtuMaxFrame) {
        Drop();
        return false;
    }
    if (length <= 0 || buffer.size() < length)
        return false;
    const QByteArray frame = buffer.left(length);
    if (Unwrap(frame, out)) {
        buffer.remove(0, length);
        dropped = 0;
        return true;
    }
    Drop();
    return false;
}

bool RtuRequestReader::Silence(MbapRequest *out)
{
    // Copied first, because the state is reset whether or not the frame turns out good.
    const QByteArray frame = buffer;
    const bool wasNoise = noise;
    buffer.clear();
    noise = false;
    if (!wasNoise && Unwrap(frame, out)) {
        dropped = 0;
        return true;
    }
    dropped += frame.size();
    return false;
}
