// Verification of a reply against the frame in flight.
#ifndef DVP_REPLY_CHECK_H
#define DVP_REPLY_CHECK_H

#include "dvpdriver.h"
#include "protocol/ascii_codec.h"

#include <QByteArray>

namespace dvp {

// 1: valid reply carrying data to decode; 2: valid with nothing to decode (a write confirmed,
// or no reply for a broadcast); 0: rejected. Valid means: the first `length` bytes unwrap to
// one message of the framing (Modbus ASCII: ':', hexadecimal digits, upper-case LRC, CR LF)
// from the job's station; a read reply carries the read function and a byte count equal to the
// data bytes the job asked for; a write answer echoes station, function, address and value or
// quantity of the request. `forwarded` is true when the frame was a forwarding record (the
// receiving party then picks the write function, and the job says what it must echo); its
// answer comes in the ASCII framing as well. A valid reply's message goes to `message` when
// given. Never reads outside `reply`.
int CheckReply(const QByteArray &reply, int32_t length, const SendFrame &frame, bool forwarded,
               Message *message = nullptr, const Framing &framing = AsciiFraming());

// True when the first `length` bytes of `reply` are a well-formed exception reply from the
// frame's station: station, function | 0x80, code.
bool IsExceptionReply(const QByteArray &reply, int32_t length, const SendFrame &frame,
                      const Framing &framing = AsciiFraming());

}  // namespace dvp

#endif
