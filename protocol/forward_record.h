// Forwarding records: the job as raw bytes closed by a byte sum, for a party that performs the
// PLC access itself and answers with the PLC's Modbus reply, in `replyFraming`. A codec of its
// own kind: the record carries the job rather than a Modbus message.
#ifndef DVP_FORWARD_RECORD_H
#define DVP_FORWARD_RECORD_H

#include "dvpdriver.h"
#include "protocol/framing.h"

#include <QList>

namespace dvp {

// Each appends one frame and returns 1, or 0 when the job cannot be served (station outside
// 0..255, a read for station 0, a write to AreaX, no area, count < 0, or elements outside the
// area: for a write every element the record names, i.e. count bits or registers, or count / 2
// counters for AreaCDword). A forwarded read expects what the PLC's Modbus read reply of the
// same job carries (4 data bytes per 32-bit counter).
int BuildForwardRead(const PlcVar &job, Requests &frames, const Framing &replyFraming);
int BuildForwardWrite(const PlcVar &job, Requests &frames, const Framing &replyFraming);

}  // namespace dvp

#endif
