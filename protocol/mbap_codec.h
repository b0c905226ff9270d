// The Modbus TCP framing: the MBAP header (transaction number, protocol id 0, the byte count of
// what follows it) and the message as it is, its station as the unit id; no checksum, TCP has
// its own. Lengths on the wire are bytes.
#ifndef DVP_MBAP_CODEC_H
#define DVP_MBAP_CODEC_H

#include "protocol/framing.h"

namespace dvp {

// Its wrap leaves the transaction number 0: the number is stamped into each frame as it is
// handed out (Framing::stampTransaction), since a retry is a transaction of its own.
const Framing &ModbusTcpFraming();

}  // namespace dvp

#endif
