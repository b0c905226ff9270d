// Modbus ASCII read requests for read jobs.
#ifndef DVP_READ_REQUEST_H
#define DVP_READ_REQUEST_H

#include "core/dvpdriver.h"

#include <QList>

// Appends the job's request frames (two when the block crosses the M or D seam) and returns how
// many were appended: 0 when the job cannot be served (no area, station outside 1..255, or
// elements outside the area). The caller sets framesPlanned/framesDone from the result.
int BuildReadRequest(const PlcVar &job, QList<SendFrame> &frames);
int BuildBitRead(const PlcVar &job, QList<SendFrame> &frames);
int BuildWordRead(const PlcVar &job, QList<SendFrame> &frames);
int BuildSplitMRead(const PlcVar &job, QList<SendFrame> &frames);
int BuildSplitDRead(const PlcVar &job, QList<SendFrame> &frames);

#endif
