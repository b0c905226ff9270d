#include "protocol/framing.h"

namespace dvp {

SendFrame FrameRequest(const Framing &framing, const Message &message, const ReplyShape &reply,
                       const PlcVar &job)
{
    SendFrame frame;
    frame.request = framing.wrap(message);
    frame.requestLength = frame.request.size();
    SetReplyShape(frame, framing, reply);
    frame.job = job;
    return frame;
}

void AppendRequest(Requests &out, const SendFrame &frame, const Message &message)
{
    out.frames.append(frame);
    out.messages.push_back(message);
}

void SetReplyShape(SendFrame &frame, const Framing &framing, const ReplyShape &reply)
{
    frame.replyLength = reply.messageBytes > 0 ? framing.wireLength(reply.messageBytes) : 0;
    if (reply.dataOffset >= 0) {
        frame.dataStart = framing.wireOffset(reply.dataOffset);
        frame.dataChars = framing.wireSpan(reply.dataBytes);
    }
}

}  // namespace dvp
