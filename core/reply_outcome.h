// What a reply means for the frame in flight, and the result code the host is given for it:
// pure functions of the reply and the frame, so they are tested without a driver.
#ifndef DVP_REPLY_OUTCOME_H
#define DVP_REPLY_OUTCOME_H

#include "dvpdriver.h"
#include "protocol/ascii_codec.h"

#include <QByteArray>

namespace dvp {

enum class Outcome { Good, CheckFailed, NoReply, WrongLength };

struct ReplyClass {
    Outcome outcome = Outcome::CheckFailed;
    // A good read reply: its message holds values to store.
    bool carriesValues = false;
    Message message;
};

// Nothing where a reply was expected is no reply; a length other than the frame's reply length
// is the wrong length; a reply of that length is good when the reply check accepts it.
// `forwarded`: the frame was a forwarding record. The reply comes in `framing`.
ReplyClass ClassifyReply(const QByteArray &reply, int32_t length, const SendFrame &frame,
                         bool forwarded, const Framing &framing = AsciiFraming());

// 1 good on the local path, 100 on the relayed one; failures 10 + k (check failed), 40 + k (no
// reply), 70 + k (wrong length), where the requester step k is clientKind + 1 for kinds 0..11 and
// 1 otherwise; the relayed path reports 100 above the local one.
int32_t ResultCode(Outcome outcome, bool local, int32_t clientKind);

}  // namespace dvp

#endif
