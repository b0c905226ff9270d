// The Modbus ASCII framing: ':', two upper-case hexadecimal digits per message byte, the LRC of
// the message, CR LF.
#ifndef DVP_ASCII_CODEC_H
#define DVP_ASCII_CODEC_H

#include "protocol/framing.h"

#include <cstdint>

namespace dvp {

const Framing &AsciiFraming();

// The frame of a raw message. Messages are at most 65535 bytes (the LRC's length is 16 bits).
QByteArray AsciiFrame(const uint8_t *message, uint16_t length);

}  // namespace dvp

#endif
