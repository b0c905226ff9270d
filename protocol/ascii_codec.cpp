#include "protocol/ascii_codec.h"

#include "protocol/frame_codec.h"

namespace dvp {

namespace {

// ':' before the message, LRC and CR LF after it.
constexpr int64_t kFrameChars = 5;

int Char(const QByteArray &bytes, int64_t i)
{
    return uint8_t(bytes.at(int(i)));
}

QByteArray Wrap(const Message &message)
{
    return AsciiFrame(reinterpret_cast<const uint8_t *>(message.constData()),
                      uint16_t(message.size()));
}

// Data digits may be lower case; the LRC must be the upper-case digits we send ourselves.
// Anything else in any position fails: a NUL or ';' is no digit, so it can never pass as a value.
Unwrapped Unwrap(const QByteArray &wire, int64_t length, Message &message)
{
    if (length < kFrameChars || length > wire.size() || (length - kFrameChars) % 2 != 0)
        return Unwrapped::NotAFrame;
    if (Char(wire, 0) != ':' || Char(wire, length - 2) != '\r' || Char(wire, length - 1) != '\n')
        return Unwrapped::NotAFrame;
    const int64_t bytes = (length - kFrameChars) / 2;
    Message m(int(bytes), '\0');
    int sum = 0;
    for (int64_t j = 0; j < bytes; ++j) {
        const int high = HexNibble(Char(wire, 1 + 2 * j));
        const int low = HexNibble(Char(wire, 2 + 2 * j));
        if (high < 0 || low < 0)
            return Unwrapped::NotAFrame;
        m[int(j)] = char((high << 4) | low);
        sum = (sum + (high << 4) + low) & 0xFF;
    }
    const int lrc = (0x100 - sum) & 0xFF;
    if (Char(wire, length - 4) != HexDigit(lrc >> 4)
        || Char(wire, length - 3) != HexDigit(lrc & 0xF))
        return Unwrapped::BadChecksum;
    message = m;
    return Unwrapped::Frame;
}

int32_t WireLength(int32_t messageBytes)
{
    return int32_t(2 * int64_t(messageBytes) + kFrameChars);
}

int32_t WireOffset(int32_t messageIndex)
{
    return 1 + 2 * messageIndex;
}

int32_t WireSpan(int32_t messageBytes)
{
    return 2 * messageBytes;
}

const Framing kAscii = {Wrap, Unwrap, WireLength, WireOffset, WireSpan, nullptr, nullptr};

}  // namespace

const Framing &AsciiFraming()
{
    return kAscii;
}

QByteArray AsciiFrame(const uint8_t *message, uint16_t length)
{
    QByteArray frame;
    frame.reserve(2 * length + 5);
    frame.append(':');
    const auto appendByte = [&frame](int32_t byte) {
        frame.append(char(HexDigit((byte >> 4) & 0xF)));
        frame.append(char(HexDigit(byte & 0xF)));
    };
    for (uint16_t i = 0; i < length; ++i)
        appendByte(message[i]);
    appendByte(Lrc(message, length) & 0xFF);
    frame.append("\r\n");
    return frame;
}

}  // namespace dvp
