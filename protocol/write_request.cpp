#include "protocol/write_request.h"

#include "protocol/area_table.h"
#include "protocol/framing.h"

#include <algorithm>
#include <vector>

namespace dvp {

namespace {

uint8_t DataByte(const QByteArray &data, int64_t i)
{
    return i < data.size() ? uint8_t(data[int(i)]) : 0;
}

// Registers a register job writes: a 32-bit counter job counts halves (two registers per
// counter), of which only whole counters go.
int64_t RegisterQuantity(const PlcVar &job)
{
    const int32_t halves = HalvesPerElement(job.areaType);
    return halves * (int64_t(job.count) / halves);
}

// Register i of the job as it goes on the wire. A 32-bit counter goes high word first, as the
// reads decode it; its value bytes are least significant first.
uint16_t RegisterValue(const PlcVar &job, int64_t i)
{
    if (IsDwordArea(job.areaType)) {
        const int64_t base = 4 * (i / 2) + (i % 2 == 0 ? 2 : 0);
        return uint16_t(DataByte(job.data, base) | (DataByte(job.data, base + 1) << 8));
    }
    return uint16_t(DataByte(job.data, 2 * i) | (DataByte(job.data, 2 * i + 1) << 8));
}

// Only register jobs can cross a seam: a bit job writes its first coil only.
bool StraddlesSeam(const PlcVar &job)
{
    return IsRegisterArea(job.areaType) && Straddles(job.areaType, job.address, job.count);
}

bool WriteJobAccepted(const PlcVar &job)
{
    // Inputs and codes naming no area cannot be written.
    if (!IsStation(job.station) || job.count < 0 || !IsWritableArea(job.areaType))
        return false;
    if (IsBitArea(job.areaType))
        return ElementsInArea(job.areaType, job.address, 1);
    const int64_t elements = job.count / HalvesPerElement(job.areaType);
    // A counter job of a single half names no whole counter.
    if (IsDwordArea(job.areaType) && elements == 0)
        return false;
    return ElementsInArea(job.areaType, job.address, elements);
}

// Appends the frame of `message` for `share`, the frame's part of the job.
void AppendWrite(const PlcVar &share, const std::vector<uint8_t> &message, const Framing &framing,
                 Requests &frames)
{
    // A broadcast gets no answer; any other write is confirmed by its echo.
    ReplyShape reply;
    reply.messageBytes = share.station == 0 ? 0 : kWriteEchoBytes;
    const Message bytes(reinterpret_cast<const char *>(message.data()), int(message.size()));
    AppendRequest(frames, FrameRequest(framing, bytes, reply, share), bytes);
}

// Function 16 for registers first .. first + quantity - 1 of the job, at `start`, as the frame
// of `share`. Quantities are bounded by the areas (at most 10000 registers), so the message fits
// the LRC's length.
void PresetMultiple(const PlcVar &job, int32_t start, int64_t first, int64_t quantity,
                    const PlcVar &share, const Framing &framing, Requests &frames)
{
    std::vector<uint8_t> message = {uint8_t(job.station),
                                    0x10,
                                    uint8_t((start >> 8) & 0xFF),
                                    uint8_t(start & 0xFF),
                                    uint8_t((quantity >> 8) & 0xFF),
                                    uint8_t(quantity & 0xFF),
                                    uint8_t((2 * quantity) & 0xFF)};
    message.reserve(size_t(7 + 2 * quantity));
    for (int64_t i = first; i < first + quantity; ++i) {
        const uint16_t value = RegisterValue(job, i);
        message.push_back(uint8_t(value >> 8));
        message.push_back(uint8_t(value & 0xFF));
    }
    AppendWrite(share, message, framing, frames);
}

}  // namespace

bool WriteEcho(const PlcVar &job, int32_t function, uint8_t echo[kWriteEchoBytes])
{
    if (!WriteJobAccepted(job))
        return false;
    int64_t field = -1;
    if (IsBitArea(job.areaType)) {
        if (function == 5)
            field = !job.data.isEmpty() && job.data[0] == 1 ? 0xFF00 : 0x0000;
        else if (function == 15 && job.count >= 1)
            field = job.count;
    } else {
        const int64_t quantity = RegisterQuantity(job);
        if (function == 6 && quantity == 1)
            field = RegisterValue(job, 0);
        else if (function == 16)
            field = quantity;
    }
    if (field < 0 || field > 0xFFFF)
        return false;
    const int32_t address = WriteModbusAddress(job.areaType, job.address);
    const uint8_t bytes[kWriteEchoBytes] = {uint8_t(job.station),  uint8_t(function),
                                            uint8_t(address >> 8), uint8_t(address & 0xFF),
                                            uint8_t(field >> 8),   uint8_t(field & 0xFF)};
    std::copy(bytes, bytes + kWriteEchoBytes, echo);
    return true;
}

int BuildWriteRequest(const PlcVar &job, Requests &frames, const Framing &framing)
{
    if (IsBitArea(job.areaType))
        return BuildBitWrite(job, frames, framing);
    if (StraddlesSeam(job))
        return BuildSplitWrite(job, frames, framing);
    return BuildWordWrite(job, frames, framing);
}

int BuildBitWrite(const PlcVar &job, Requests &frames, const Framing &framing)
{
    if (!IsBitArea(job.areaType) || !WriteJobAccepted(job))
        return 0;
    const int32_t address = WriteModbusAddress(job.areaType, job.address);
    const bool on = !job.data.isEmpty() && job.data[0] == 1;
    const std::vector<uint8_t> message = {uint8_t(job.station),           0x05,
                                          uint8_t((address >> 8) & 0xFF), uint8_t(address & 0xFF),
                                          uint8_t(on ? 0xFF : 0x00),      0x00};
    AppendWrite(job, message, framing, frames);
    return 1;
}

int BuildWordWrite(const PlcVar &job, Requests &frames, const Framing &framing)
{
    // A block across the seam needs two frames; one frame would run on past the first range.
    if (!IsRegisterArea(job.areaType) || StraddlesSeam(job) || !WriteJobAccepted(job))
        return 0;
    const int32_t address = WriteModbusAddress(job.areaType, job.address);
    const int64_t quantity = RegisterQuantity(job);
    if (quantity == 1) {
        const uint16_t value = RegisterValue(job, 0);
        const std::vector<uint8_t> message = {uint8_t(job.station),
                                              0x06,
                                              uint8_t((address >> 8) & 0xFF),
                                              uint8_t(address & 0xFF),
                                              uint8_t(value >> 8),
                                              uint8_t(value & 0xFF)};
        AppendWrite(job, message, framing, frames);
    } else {
        PresetMultiple(job, address, 0, quantity, job, framing, frames);
    }
    return 1;
}

int BuildSplitWrite(const PlcVar &job, Requests &frames, const Framing &framing)
{
    if (!StraddlesSeam(job) || !WriteJobAccepted(job))
        return 0;
    const int32_t seam = SeamOf(job.areaType);
    const int32_t below = seam - job.address;
    PlcVar first = job;
    first.count = below;
    PresetMultiple(job, WriteModbusAddress(job.areaType, job.address), 0, below, first, framing,
                   frames);
    PlcVar second = job;
    second.address = seam;
    second.count = job.count - below;
    PresetMultiple(job, WriteModbusAddress(job.areaType, seam), below, job.count - below, second,
                   framing, frames);
    return 2;
}

}  // namespace dvp
