// Read requests for read jobs: Modbus messages, framed by the framing given.
#ifndef DVP_READ_REQUEST_H
#define DVP_READ_REQUEST_H

#include "dvpdriver.h"
#include "protocol/framing.h"

#include <QList>

namespace dvp {

// Appends the job's request frames (two when the block crosses its area's seam) and returns how
// many were appended: 0 when the job cannot be served (no area, station outside 1..255, or
// elements outside the area). The caller sets framesPlanned/framesDone from the result.
//
// A bit block that straddles a seam (M1536) must start on a multiple of 8. Otherwise the part
// below the seam is not a whole number of 8-bit groups: its reply length and its share of the
// job could not be told in the groups a frame's count is kept in, and a PLC's padding bits would
// be decoded as elements. Only a ready-made job from the host can be like that; it builds nothing.
// Other bit reads may start anywhere: they cover whole groups, reply bit i being element
// address + i.
int BuildReadRequest(const PlcVar &job, Requests &frames, const Framing &framing);
int BuildBitRead(const PlcVar &job, Requests &frames, const Framing &framing);
int BuildWordRead(const PlcVar &job, Requests &frames, const Framing &framing);
int BuildSplitBitRead(const PlcVar &job, Requests &frames, const Framing &framing);
int BuildSplitRegisterRead(const PlcVar &job, Requests &frames, const Framing &framing);

// Whether a read job can be served at all (area, station 1..255, count >= 0, elements inside
// the area); forwarding records share these rules.
bool ReadJobAccepted(const PlcVar &job);
// Data bytes a PLC's read reply carries for `count` elements of the area (its byte count): 1 per
// 8-bit group, 2 per register, 4 per 32-bit counter. Any count, negative ones included.
int64_t ReadReplyDataBytes(int32_t areaType, int32_t count);
// A read reply's message: station, function, byte count, then the data.
constexpr int32_t kReadReplyDataOffset = 3;
// What the read reply for `count` units of the area looks like, for a job ReadJobAccepted took.
ReplyShape ReadReplyShape(int32_t areaType, int32_t count);

}  // namespace dvp

#endif
