#include "protocol/mbap_codec.h"

namespace dvp {

namespace {

// Transaction number, protocol id and length, two bytes each, high byte first.
constexpr int64_t kHeaderBytes = 6;
// The unit id and at least a function code after the header.
constexpr int64_t kShortestFrame = kHeaderBytes + 2;
// The length field counts the unit id and the PDU: at most 254 bytes by the protocol, and
// never more than 16 bits can say.
constexpr int64_t kMaxLengthField = 0xFFFF;

int Byte(const QByteArray &bytes, int64_t i)
{
    return uint8_t(bytes.at(int(i)));
}

int Word(const QByteArray &bytes, int64_t i)
{
    return (Byte(bytes, i) << 8) | Byte(bytes, i + 1);
}

QByteArray Wrap(const Message &message)
{
    const int64_t length = qMin<int64_t>(message.size(), kMaxLengthField);
    QByteArray frame(int(kHeaderBytes), '\0');
    frame[4] = char((length >> 8) & 0xFF);
    frame[5] = char(length & 0xFF);
    frame.append(message.left(int(length)));
    return frame;
}

// The length the host read is the frame; the header must say so itself, and carry protocol 0.
Unwrapped Unwrap(const QByteArray &wire, int64_t length, Message &message)
{
    if (length < kShortestFrame || length > wire.size())
        return Unwrapped::NotAFrame;
    if (Word(wire, 2) != 0 || Word(wire, 4) != length - kHeaderBytes)
        return Unwrapped::NotAFrame;
    message = wire.mid(int(kHeaderBytes), int(length - kHeaderBytes));
    return Unwrapped::Frame;
}

int32_t WireLength(int32_t messageBytes)
{
    return int32_t(messageBytes + kHeaderBytes);
}

int32_t WireOffset(int32_t messageIndex)
{
    return int32_t(messageIndex + kHeaderBytes);
}

int32_t WireSpan(int32_t messageBytes)
{
    return messageBytes;
}

void StampTransaction(QByteArray &wire, uint16_t transaction)
{
    if (wire.size() < 2)
        return;
    wire[0] = char(transaction >> 8);
    wire[1] = char(transaction & 0xFF);
}

bool SameTransaction(const QByteArray &request, const QByteArray &reply, int64_t length)
{
    return request.size() >= 2 && length >= 2 && reply.size() >= 2
           && Word(request, 0) == Word(reply, 0);
}

const Framing kModbusTcp = {Wrap,     Unwrap,           WireLength,     WireOffset,
                            WireSpan, StampTransaction, SameTransaction};

}  // namespace

const Framing &ModbusTcpFraming()
{
    return kModbusTcp;
}

}  // namespace dvp
