/*
 * Turns a reply verdict into one number: the requester step gives the units, the failure reason
 * the tens, and the relayed path adds 100.
 */
#include "core/reply_outcome.h"

namespace dvp {

int32_t ResultCode(const ReplyVerdict &verdict, bool local, int32_t clientKind)
{
    // Kind 13 is out of range and shares step 1 with kind 0: no reply gives 41, relayed 141.
    const int32_t k = (clientKind >= 0 && clientKind <= 11) ? clientKind + 1 : 1;
    int32_t code = 10 + k;
    switch (verdict.reason) {
    case ReplyReason::Accepted: return local ? 1 : 100;
    case ReplyReason::NoReply: code = 40 + k; break;
    case ReplyReason::WrongLength: code = 70 + k; break;
    case ReplyReason::Exception: code = verdict.lengthAsExpected ? 10 + k : 70 + k; break;
    case ReplyReason::NotAFrame:
    case ReplyReason::BadChecksum:
    case ReplyReason::WrongTransaction:
    case ReplyReason::WrongStation:
    case ReplyReason::WrongFunction:
    case ReplyReason::WrongByteCount:
    case ReplyReason::WrongEcho: break;
    }
    return local ? code : code + 100;
}

}  // namespace dvp
