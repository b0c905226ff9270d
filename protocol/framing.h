// Messages and framings. A request is first a Modbus message: station, function and fields as
// bytes. A framing wraps a message for the wire and unwraps a reply; it alone knows how a byte
// of a message looks on the wire, and it fills the frame fields that tell the host lengths and
// positions on the wire. Adding a framing is one codec with a Framing of its own.
#ifndef DVP_FRAMING_H
#define DVP_FRAMING_H

#include "dvpdriver.h"

#include <QByteArray>
#include <QVector>
#include <cstdint>
#include <vector>

namespace dvp {

// Station, function and the fields after them, high bytes first.
using Message = QByteArray;

// What unwrapping found: one frame of the framing, something that is none, or a frame whose
// checksum does not hold.
enum class Unwrapped { Frame, NotAFrame, BadChecksum };

struct Framing {
    // Wire bytes of a message.
    QByteArray (*wrap)(const Message &message);
    // The message of the first `length` bytes of `wire` (never reading past wire's end); the
    // message is set only for a Frame.
    Unwrapped (*unwrap)(const QByteArray &wire, int64_t length, Message &message);
    // Wire bytes of a frame around a message of n bytes.
    int32_t (*wireLength)(int32_t messageBytes);
    // Wire index of message byte i, and the wire bytes n message bytes take.
    int32_t (*wireOffset)(int32_t messageIndex);
    int32_t (*wireSpan)(int32_t messageBytes);
    // A framing with a transaction number (Modbus TCP) writes it into a wire request as the
    // request is handed out, and a reply belongs to that request only when the first `length`
    // bytes of `reply` carry the same number. Null for the serial framings, which have none.
    void (*stampTransaction)(QByteArray &wire, uint16_t transaction);
    bool (*sameTransaction)(const QByteArray &request, const QByteArray &reply, int64_t length);
};

// Requests as built, in order: the frames for the host and, beside each, the message it wraps
// (empty for a forwarding record, which carries the job instead), so that an answer is checked
// against the request itself, not against our own wire bytes read back.
struct Requests {
    // Vectors, whose clear keeps their room: a job's frames and messages then cost no
    // allocation of their own.
    QVector<SendFrame> frames;
    std::vector<Message> messages;

    int size() const { return frames.size(); }
    bool isEmpty() const { return frames.isEmpty(); }
    void removeFirst()
    {
        frames.removeFirst();
        messages.erase(messages.begin());
    }
    void clear()
    {
        frames.clear();
        messages.clear();
    }
};

// Appends a built frame and the message it wraps.
void AppendRequest(Requests &out, const SendFrame &frame, const Message &message);

// What a built request expects back: the reply message's length in bytes (0: no reply, a
// broadcast) and, for a read, where its data starts and how many data bytes it carries.
struct ReplyShape {
    int32_t messageBytes = 0;
    int32_t dataOffset = -1;  // -1: no data
    int32_t dataBytes = 0;
};

// The frame of `message` for `job`: the wire bytes and the host-visible lengths in the
// framing's units.
SendFrame FrameRequest(const Framing &framing, const Message &message, const ReplyShape &reply,
                       const PlcVar &job);
// Sets replyLength, dataStart and dataChars for a reply of that shape in the framing.
void SetReplyShape(SendFrame &frame, const Framing &framing, const ReplyShape &reply);

}  // namespace dvp

#endif
