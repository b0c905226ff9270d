#include "protocol/read_request.h"

#include "protocol/area_table.h"
#include "protocol/framing.h"

namespace dvp {

namespace {

// Elements of its area a read job covers: bit areas count 8-bit groups.
int64_t ReadSpan(const PlcVar &job)
{
    return IsBitArea(job.areaType) ? 8 * int64_t(job.count) : int64_t(job.count);
}

bool StraddlesSeam(const PlcVar &job)
{
    return Straddles(job.areaType, job.address, ReadSpan(job));
}

// One request for `count` elements from `address` (this frame's share of the job). The
// caller has checked the job, so the address and quantity fit 16 bits.
void AppendRead(const PlcVar &job, int32_t address, int32_t count, Requests &frames,
                const Framing &framing)
{
    const int32_t start = ReadModbusAddress(job.areaType, address);
    const int32_t quantity = IsBitArea(job.areaType) ? 8 * count : count;
    const char message[6] = {
        char(job.station),  char(ReadFunction(job.areaType)), char((start >> 8) & 0xFF),
        char(start & 0xFF), char((quantity >> 8) & 0xFF),     char(quantity & 0xFF)};
    PlcVar share = job;
    share.address = address;
    share.count = count;
    const Message bytes(message, sizeof message);
    AppendRequest(frames, FrameRequest(framing, bytes, ReadReplyShape(job.areaType, count), share),
                  bytes);
}

}  // namespace

int64_t ReadReplyDataBytes(int32_t areaType, int32_t count)
{
    return ReplyBytesPerUnit(areaType) * int64_t(count);
}

ReplyShape ReadReplyShape(int32_t areaType, int32_t count)
{
    ReplyShape shape;
    shape.dataBytes = int32_t(ReadReplyDataBytes(areaType, count));
    shape.dataOffset = kReadReplyDataOffset;
    shape.messageBytes = kReadReplyDataOffset + shape.dataBytes;
    return shape;
}

bool ReadJobAccepted(const PlcVar &job)
{
    // Station 0 is refused too: nobody answers a broadcast read, so it could only report data
    // that never came.
    if (!IsStation(job.station) || job.station == 0 || job.count < 0
        || ReadFunction(job.areaType) == 0)
        return false;
    return ElementsInArea(job.areaType, job.address, ReadSpan(job));
}

int BuildReadRequest(const PlcVar &job, Requests &frames, const Framing &framing)
{
    if (!ReadJobAccepted(job))
        return 0;
    if (StraddlesSeam(job))
        return IsBitArea(job.areaType) ? BuildSplitBitRead(job, frames, framing)
                                       : BuildSplitRegisterRead(job, frames, framing);
    return IsBitArea(job.areaType) ? BuildBitRead(job, frames, framing)
                                   : BuildWordRead(job, frames, framing);
}

int BuildBitRead(const PlcVar &job, Requests &frames, const Framing &framing)
{
    if (!ReadJobAccepted(job) || !IsBitArea(job.areaType) || StraddlesSeam(job))
        return 0;
    AppendRead(job, job.address, job.count, frames, framing);
    return 1;
}

int BuildWordRead(const PlcVar &job, Requests &frames, const Framing &framing)
{
    if (!ReadJobAccepted(job) || IsBitArea(job.areaType) || StraddlesSeam(job))
        return 0;
    AppendRead(job, job.address, job.count, frames, framing);
    return 1;
}

int BuildSplitBitRead(const PlcVar &job, Requests &frames, const Framing &framing)
{
    // Only an aligned start splits into whole groups, so that each reply is exactly what the
    // PLC returns for its quantity and lands at its own elements.
    if (!ReadJobAccepted(job) || !IsBitArea(job.areaType) || !StraddlesSeam(job)
        || job.address % 8 != 0)
        return 0;
    const int32_t seam = SeamOf(job.areaType);
    const int32_t groupsBelow = (seam - job.address) / 8;
    AppendRead(job, job.address, groupsBelow, frames, framing);
    AppendRead(job, seam, job.count - groupsBelow, frames, framing);
    return 2;
}

int BuildSplitRegisterRead(const PlcVar &job, Requests &frames, const Framing &framing)
{
    if (!ReadJobAccepted(job) || IsBitArea(job.areaType) || !StraddlesSeam(job))
        return 0;
    const int32_t seam = SeamOf(job.areaType);
    const int32_t below = seam - job.address;
    AppendRead(job, job.address, below, frames, framing);
    AppendRead(job, seam, job.count - below, frames, framing);
    return 2;
}

}  // namespace dvp
