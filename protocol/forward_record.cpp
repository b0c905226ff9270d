#include "protocol/forward_record.h"

#include "protocol/area_table.h"
#include "protocol/frame_codec.h"
#include "protocol/read_request.h"
#include "protocol/write_request.h"

#include <algorithm>
#include <limits>

namespace dvp {

namespace {

constexpr int kHeaderLength = 21;  // bytes 0-20; byte 0 is set once the length is known

void AppendBigEndian(QByteArray &bytes, int32_t value, int width)
{
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
        bytes.append(char((uint32_t(value) >> shift) & 0xFF));
}

QByteArray Header(const PlcVar &job)
{
    QByteArray bytes;
    bytes.reserve(kHeaderLength + 1);
    bytes.append('\0');
    AppendBigEndian(bytes, job.clientKind, 1);
    AppendBigEndian(bytes, job.direction, 1);
    AppendBigEndian(bytes, job.ownerNode, 1);
    AppendBigEndian(bytes, job.station, 1);
    AppendBigEndian(bytes, job.areaType, 2);
    AppendBigEndian(bytes, job.address, 4);
    AppendBigEndian(bytes, job.count, 2);
    AppendBigEndian(bytes, job.aux1, 4);
    AppendBigEndian(bytes, job.aux2, 4);
    return bytes;
}

// Closes the record: the low 8 bits of the sum of every byte so far (byte 0 included). A write
// record may be longer than ByteSum's 16-bit length, so the sum is taken in pieces.
void AppendCheckByte(QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.constData());
    int32_t sum = 0;
    for (int done = 0; done < bytes.size();) {
        const int piece = std::min(bytes.size() - done, 0xFFFF);
        sum = (sum + ByteSum(p + done, uint16_t(piece))) & 0xFF;
        done += piece;
    }
    bytes.append(char(sum));
}

bool ForwardWriteAccepted(const PlcVar &job)
{
    // The record hands over the whole job, so every element it names must lie in the area.
    // Inputs cannot be written: the PLC would refuse every try.
    if (!IsStation(job.station) || job.count < 0 || !IsWritableArea(job.areaType))
        return false;
    if (job.data.size() > std::numeric_limits<int>::max() - kHeaderLength - 1)
        return false;
    const int64_t elements = job.count / HalvesPerElement(job.areaType);
    return ElementsInArea(job.areaType, job.address, elements);
}

}  // namespace

int BuildForwardRead(const PlcVar &job, Requests &frames, const Framing &replyFraming)
{
    if (!ReadJobAccepted(job))
        return 0;
    SendFrame frame;
    frame.request = Header(job);
    frame.request[0] = char(kHeaderLength + 1);
    AppendCheckByte(frame.request);
    frame.requestLength = frame.request.size();
    // The answer is the PLC's own read reply, so it carries what a Modbus read of the job
    // would: 4 data bytes per 32-bit counter among them.
    SetReplyShape(frame, replyFraming, ReadReplyShape(job.areaType, job.count));
    frame.job = job;
    AppendRequest(frames, frame, Message());
    return 1;
}

int BuildForwardWrite(const PlcVar &job, Requests &frames, const Framing &replyFraming)
{
    if (!ForwardWriteAccepted(job))
        return 0;
    SendFrame frame;
    frame.request = Header(job);
    frame.request.append(job.data);
    frame.request[0] = char((frame.request.size() + 1) & 0xFF);
    AppendCheckByte(frame.request);
    frame.requestLength = frame.request.size();
    ReplyShape echo;
    echo.messageBytes = job.station == 0 ? 0 : kWriteEchoBytes;
    SetReplyShape(frame, replyFraming, echo);
    frame.job = job;
    AppendRequest(frames, frame, Message());
    return 1;
}

}  // namespace dvp
