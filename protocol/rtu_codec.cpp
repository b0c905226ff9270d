#include "protocol/rtu_codec.h"

#include "protocol/frame_codec.h"

#include <cstring>

namespace dvp {

namespace {

constexpr int64_t kCrcBytes = 2;

const uint8_t *Bytes(const QByteArray &bytes)
{
    return reinterpret_cast<const uint8_t *>(bytes.constData());
}

QByteArray Wrap(const Message &message)
{
    // Sized once: appending to a copy of the message would copy it twice over.
    QByteArray frame(message.size() + int(kCrcBytes), Qt::Uninitialized);
    std::memcpy(frame.data(), message.constData(), size_t(message.size()));
    const uint16_t crc = Crc16(Bytes(message), message.size());
    frame[message.size()] = char(crc & 0xFF);
    frame[message.size() + 1] = char(crc >> 8);
    return frame;
}

// Binary framing has no start or end mark: the length the host read is the frame, and the CRC
// over it is the only proof it arrived whole.
Unwrapped Unwrap(const QByteArray &wire, int64_t length, Message &message)
{
    if (length < kCrcBytes || length > wire.size())
        return Unwrapped::NotAFrame;
    const int64_t bytes = length - kCrcBytes;
    const uint16_t crc = Crc16(Bytes(wire), bytes);
    if (uint8_t(wire.at(int(bytes))) != (crc & 0xFF)
        || uint8_t(wire.at(int(bytes + 1))) != (crc >> 8))
        return Unwrapped::BadChecksum;
    message = wire.left(int(bytes));
    return Unwrapped::Frame;
}

int32_t WireLength(int32_t messageBytes)
{
    return int32_t(messageBytes + kCrcBytes);
}

int32_t WireOffset(int32_t messageIndex)
{
    return messageIndex;
}

int32_t WireSpan(int32_t messageBytes)
{
    return messageBytes;
}

const Framing kRtu = {Wrap, Unwrap, WireLength, WireOffset, WireSpan, nullptr, nullptr};

}  // namespace

const Framing &RtuFraming()
{
    return kRtu;
}

}  // namespace dvp
