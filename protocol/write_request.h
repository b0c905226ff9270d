// Write requests for write jobs: Modbus messages, framed by the framing given.
#ifndef DVP_WRITE_REQUEST_H
#define DVP_WRITE_REQUEST_H

#include "dvpdriver.h"
#include "protocol/framing.h"

#include <QList>

namespace dvp {

// Appends the job's frames (function 05, 06 or 16; two function 16 frames across a seam,
// D4095/D4096) and returns how many: 0 for AreaX, no area, a station outside 0..255 or elements
// outside the area. Storing the written values is the caller's (it knows whether the last reply
// failed).
//
// Bit jobs write their first coil only, so only that coil is checked against the area.
// Register jobs send exactly their quantity of registers: bytes missing from `data` go out as 0.
// AreaCDword jobs count 16-bit halves but write whole counters only (quantity 2 * (count / 2),
// high word first), so a job with fewer than 2 halves builds nothing.
int BuildWriteRequest(const PlcVar &job, Requests &frames, const Framing &framing);
int BuildBitWrite(const PlcVar &job, Requests &frames, const Framing &framing);
int BuildWordWrite(const PlcVar &job, Requests &frames, const Framing &framing);
int BuildSplitWrite(const PlcVar &job, Requests &frames, const Framing &framing);
// The six message bytes (station, function, address, value or quantity, high bytes first) of
// the answer that confirms `function` writing the job, for a party that picked the function
// itself (a forwarding record): 05 the first coil's value (all a bit job writes), 15 the job's
// count of coils, 06 the value of a one-register job, 16 the job's register quantity. False
// when the function cannot have written the job.
// The answer to a write is its echo: station, function, address, value or quantity.
constexpr int kWriteEchoBytes = 6;
bool WriteEcho(const PlcVar &job, int32_t function, uint8_t echo[kWriteEchoBytes]);

}  // namespace dvp

#endif
