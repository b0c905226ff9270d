// The Modbus RTU framing: the message bytes as they are, then their CRC-16, low byte first.
// Lengths on the wire are bytes.
#ifndef DVP_RTU_CODEC_H
#define DVP_RTU_CODEC_H

#include "protocol/framing.h"

namespace dvp {

const Framing &RtuFraming();

}  // namespace dvp

#endif
