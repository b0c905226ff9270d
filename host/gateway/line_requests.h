// A client's request that needs the PLC: a one-shot read of what the copy does not hold young
// enough, or a write, queued through the driver and waited for (on a worker thread), and its
// ending as a Modbus answer: the values, the write's echo, or an exception code.
#ifndef DVPHOST_GATEWAY_LINE_REQUESTS_H
#define DVPHOST_GATEWAY_LINE_REQUESTS_H

#include "driver/outcome.h"
#include "driver/session.h"
#include "modbus_map.h"

class CopyAges;

// The request's elements as the local copy holds them.
QList<int64_t> CopyElements(const Session &s, const GatewayRequest &r, int32_t station);
// Reads the request's elements from the PLC; the answer PDU.
QByteArray LineRead(Session &s, CopyAges &ages, const GatewayRequest &r, int32_t station);
// Writes them; the answer PDU (the echo of requestPdu once the PLC confirmed every part).
QByteArray LineWrite(Session &s, CopyAges &ages, const GatewayRequest &r, int32_t station,
                     const QByteArray &requestPdu);

#endif
