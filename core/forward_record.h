// Forwarding records: the job as raw bytes closed by a byte sum, for a party that performs the
// PLC access itself and answers with the PLC's Modbus ASCII reply.
#ifndef DVP_FORWARD_RECORD_H
#define DVP_FORWARD_RECORD_H

#include "core/dvpdriver.h"

#include <QList>

// Each appends one frame and returns 1, or 0 when the job cannot be served (station outside
// 0..255, a read for station 0, no area, or elements outside the area).
int BuildForwardRead(const PlcVar &job, QList<SendFrame> &frames);
int BuildForwardWrite(const PlcVar &job, QList<SendFrame> &frames);

#endif
