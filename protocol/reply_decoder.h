// Decoding of a checked read reply: what it read, as values ready to be stored.
#ifndef DVP_REPLY_DECODER_H
#define DVP_REPLY_DECODER_H

#include "dvpdriver.h"
#include "protocol/framing.h"

#include <QByteArray>

namespace dvp {

// Values of one area of one station from element `first` on, in the layout the register store
// and the write jobs use: 1 byte per bit (1 = on), 2 per register and 4 per 32-bit counter,
// least significant first; `count` in bits, registers or 16-bit halves (two per counter).
struct ReadValues {
    int32_t areaType = 0;
    int32_t station = 0;
    int32_t first = 0;
    int32_t count = 0;
    QByteArray data;
};

// The values the data bytes of a read reply carry for `job` (the frame's share of it): reply
// bit j of a bit read is element address + j (the first bit of a byte its least significant),
// registers and counters come high byte first (a counter's upper word first). The store skips
// elements outside the area; no more bits than the area holds are returned.
ReadValues DecodeReadData(const PlcVar &job, const QByteArray &data);
// The same from a checked read reply's whole message.
ReadValues DecodeReadReply(const PlcVar &job, const Message &reply);

}  // namespace dvp

#endif
