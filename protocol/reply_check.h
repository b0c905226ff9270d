// Verification of a reply against the frame in flight.
#ifndef DVP_REPLY_CHECK_H
#define DVP_REPLY_CHECK_H

#include "core/dvpdriver.h"

#include <QByteArray>

// 1: valid reply carrying data to decode; 2: valid with nothing to decode (write ack, or no
// reply for a broadcast); 0: rejected. `forwarded` is true when the frame was a forwarding
// record (the receiving party then picks the write function). Never reads outside `reply`.
int CheckReply(const QByteArray &reply, int32_t length, const SendFrame &frame, bool forwarded);

// True when `reply` (of `length` characters) is a well-formed exception reply from the frame's
// station: ':', station, function | 0x80, code, correct LRC.
bool IsExceptionReply(const QByteArray &reply, int32_t length, const SendFrame &frame);

#endif
