#include "core/reply_outcome.h"

#include "protocol/reply_check.h"

namespace dvp {

ReplyClass ClassifyReply(const QByteArray &reply, int32_t length, const SendFrame &frame,
                         bool forwarded, const Framing &framing)
{
    ReplyClass c;
    if (length == 0 && frame.replyLength != 0) {
        c.outcome = Outcome::NoReply;
    } else if (length != frame.replyLength) {
        c.outcome = Outcome::WrongLength;
    } else {
        const int check = CheckReply(reply, length, frame, forwarded, &c.message, framing);
        c.outcome = check == 1 || check == 2 ? Outcome::Good : Outcome::CheckFailed;
        c.carriesValues = check == 1;
    }
    return c;
}

int32_t ResultCode(Outcome outcome, bool local, int32_t clientKind)
{
    const int32_t k = (clientKind >= 0 && clientKind <= 11) ? clientKind + 1 : 1;
    int32_t code = 0;
    switch (outcome) {
    case Outcome::Good: return local ? 1 : 100;
    case Outcome::CheckFailed: code = 10 + k; break;
    case Outcome::NoReply: code = 40 + k; break;
    case Outcome::WrongLength: code = 70 + k; break;
    }
    return local ? code : code + 100;
}

}  // namespace dvp
