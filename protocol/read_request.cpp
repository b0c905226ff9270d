#include "protocol/read_request.h"

#include "protocol/area_table.h"
#include "protocol/frame_codec.h"

using namespace dvp;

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
void AppendRead(const PlcVar &job, int32_t address, int32_t count, QList<SendFrame> &frames)
{
    const int32_t start = ReadModbusAddress(job.areaType, address);
    const int32_t quantity = IsBitArea(job.areaType) ? 8 * count : count;
    const uint8_t message[6] = {uint8_t(job.station),        uint8_t(ReadFunction(job.areaType)),
                                uint8_t((start >> 8) & 0xFF), uint8_t(start & 0xFF),
                                uint8_t((quantity >> 8) & 0xFF), uint8_t(quantity & 0xFF)};
    SendFrame frame;
    frame.request = AsciiFrame(message, sizeof message);
    frame.requestLength = frame.request.size();
    frame.dataChars = ReadReplyDataChars(job.areaType, count);
    frame.replyLength = frame.dataChars + 11;
    frame.dataStart = 7;
    frame.job = job;
    frame.job.address = address;
    frame.job.count = count;
    frames.append(frame);
}

} // namespace

int64_t ReadReplyDataBytes(int32_t areaType, int32_t count)
{
    return ReplyBytesPerUnit(areaType) * int64_t(count);
}

int32_t ReadReplyDataChars(int32_t areaType, int32_t count)
{
    return int32_t(2 * ReadReplyDataBytes(areaType, count));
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

int BuildReadRequest(const PlcVar &job, QList<SendFrame> &frames)
{
    if (!ReadJobAccepted(job))
        return 0;
    if (StraddlesSeam(job))
        return IsBitArea(job.areaType) ? BuildSplitBitRead(job, frames) : BuildSplitRegisterRead(job, frames);
    return IsBitArea(job.areaType) ? BuildBitRead(job, frames) : BuildWordRead(job, frames);
}

int BuildBitRead(const PlcVar &job, QList<SendFrame> &frames)
{
    if (!ReadJobAccepted(job) || !IsBitArea(job.areaType) || StraddlesSeam(job))
        return 0;
    AppendRead(job, job.address, job.count, frames);
    return 1;
}

int BuildWordRead(const PlcVar &job, QList<SendFrame> &frames)
{
    if (!ReadJobAccepted(job) || IsBitArea(job.areaType) || StraddlesSeam(job))
        return 0;
    AppendRead(job, job.address, job.count, frames);
    return 1;
}

int BuildSplitBitRead(const PlcVar &job, QList<SendFrame> &frames)
{
    // Only an aligned start splits into whole groups, so that each reply is exactly what the
    // PLC returns for its quantity and lands at its own elements.
    if (!ReadJobAccepted(job) || !IsBitArea(job.areaType) || !StraddlesSeam(job)
        || job.address % 8 != 0)
        return 0;
    const int32_t seam = SeamOf(job.areaType);
    const int32_t groupsBelow = (seam - job.address) / 8;
    AppendRead(job, job.address, groupsBelow, frames);
    AppendRead(job, seam, job.count - groupsBelow, frames);
    return 2;
}

int BuildSplitRegisterRead(const PlcVar &job, QList<SendFrame> &frames)
{
    if (!ReadJobAccepted(job) || IsBitArea(job.areaType) || !StraddlesSeam(job))
        return 0;
    const int32_t seam = SeamOf(job.areaType);
    const int32_t below = seam - job.address;
    AppendRead(job, job.address, below, frames);
    AppendRead(job, seam, job.count - below, frames);
    return 2;
}
