// Modbus ASCII write requests for write jobs.
#ifndef DVP_WRITE_REQUEST_H
#define DVP_WRITE_REQUEST_H

#include "core/dvpdriver.h"

#include <QList>

// Appends the job's frames (function 05, 06 or 16; two function 16 frames across D4095/D4096)
// and returns how many: 0 for AreaX, no area, a station outside 0..255 or elements outside the
// area. Storing the written values is the caller's (it knows whether the last reply failed).
//
// Bit jobs write their first coil only, so only that coil is checked against the area.
// Register jobs send exactly their quantity of registers: bytes missing from `data` go out as 0.
// AreaCDword jobs count 16-bit halves but write whole counters only (quantity 2 * (count / 2),
// high word first), so a job with fewer than 2 halves builds nothing.
int BuildWriteRequest(const PlcVar &job, QList<SendFrame> &frames);
int BuildBitWrite(const PlcVar &job, QList<SendFrame> &frames);
int BuildWordWrite(const PlcVar &job, QList<SendFrame> &frames);
int BuildSplitDWrite(const PlcVar &job, QList<SendFrame> &frames);
// Appends a copy of a built frame.
void EnqueueSendFrame(const SendFrame &frame, QList<SendFrame> &frames);

#endif
