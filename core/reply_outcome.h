// The result code the host is given for the reply to the frame in flight: a pure function of the
// reply check's verdict, so it is tested without a driver.
#ifndef DVP_REPLY_OUTCOME_H
#define DVP_REPLY_OUTCOME_H

#include "protocol/reply_check.h"

#include <cstdint>

namespace dvp {

// 1 good on the local path, 100 on the relayed one; failures 10 + k (the check failed), 40 + k
// (no reply), 70 + k (wrong length: an exception reply is shorter than the answer it stands for,
// so it counts here unless it came at the answer's length), where the requester step k is
// clientKind + 1 for kinds 0..11 and 1 otherwise; the relayed path reports 100 above the local
// one.
int32_t ResultCode(const ReplyVerdict &verdict, bool local, int32_t clientKind);

}  // namespace dvp

#endif
