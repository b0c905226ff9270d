#include "protocol/reply_decoder.h"

#include "protocol/area_table.h"
#include "protocol/frame_codec.h"

#include <algorithm>

using namespace dvp;

namespace {

// Value of `digits` hexadecimal characters from `at`, most significant first (lower case too).
// The reply check has proven every character a digit; anything else would read as 0.
uint32_t Digits(const QByteArray &reply, int64_t at, int digits)
{
    uint32_t value = 0;
    for (int i = 0; i < digits; ++i)
        value = (value << 4) | uint32_t(std::max(HexNibble(uint8_t(reply.at(int(at + i)))), 0));
    return value;
}

int64_t FloorDiv8(int64_t v)
{
    return v >= 0 ? v / 8 : -((-v + 7) / 8);
}

// Elements i in [first, last) whose characters [p + width*i, p + width*i + width) lie inside the
// reply and whose index start + i lies in [0, elements). Bounded by the buffer and the area, so a
// reported count of any size costs no more than the reply.
struct Range {
    int64_t first;
    int64_t last;
};

Range InsideBuffer(int64_t p, int64_t chars, int width, int64_t size)
{
    const int64_t n = std::max<int64_t>(chars, 0) / width;
    // i >= 0 with p + width*i >= 0, and p + width*i + width <= size.
    int64_t first = p >= 0 ? 0 : (-p + width - 1) / width;
    int64_t last = size - p < width ? 0 : (size - p - width) / width + 1;
    return {first, std::min(n, last)};
}

Range InsideArea(Range r, int64_t start, int64_t step, int64_t elements)
{
    // start + step*i in [0, elements): i >= ceil(-start/step), i <= floor((elements-1-start)/step).
    int64_t lo = start >= 0 ? 0 : (-start + step - 1) / step;
    int64_t hiExclusive = elements - 1 - start < 0 ? 0 : (elements - 1 - start) / step + 1;
    return {std::max(r.first, lo), std::min(r.last, hiExclusive)};
}

// A bit read that does not start on a multiple of 8 (a ready-made job; the lists always align
// theirs): reply bit j is element address + j, which straddles two image bytes or entries, so
// the bits are stored one by one as a write of those values would store them.
void StoreReplyBits(const QByteArray &reply, const SendFrame &frame, RegisterImage *image,
                    StationRegisterList *stations)
{
    const PlcVar &job = frame.job;
    const Range r = InsideBuffer(frame.dataStart, frame.dataChars, 2, reply.size());
    const int64_t start = int64_t(job.address) + 8 * r.first;
    const int32_t elements = ElementCount(job.areaType);
    if (r.last <= r.first || start >= elements)
        return;
    // No more bits than the area holds, whatever the frame claims.
    const int64_t count = std::min<int64_t>(8 * (r.last - r.first), elements);
    QByteArray bits;
    bits.reserve(int(count));
    for (int64_t i = r.first; bits.size() < count; ++i) {
        const uint32_t byte = Digits(reply, frame.dataStart + 2 * i, 2);
        for (int b = 0; b < 8 && bits.size() < count; ++b)
            bits.append(char((byte >> b) & 1));
    }
    if (image)
        StoreBits(int32_t(start), image->BitImage(job.areaType), elements, bits, int32_t(count));
    else
        StoreStationBits(*stations, job.station, job.areaType, int32_t(start), bits, int32_t(count));
}

void DecodeImage(const QByteArray &reply, const SendFrame &frame, RegisterImage &image)
{
    const PlcVar &job = frame.job;
    const int64_t p = frame.dataStart;
    const int64_t size = reply.size();
    const int32_t type = job.areaType;
    if (uint8_t *bits = image.BitImage(type)) {
        if (job.address % 8 != 0) {
            StoreReplyBits(reply, frame, &image, nullptr);
            return;
        }
        // Reply byte i is image byte address/8 + i, copied whole (first bit in bit 0).
        const int64_t firstByte = FloorDiv8(job.address);
        Range r = InsideArea(InsideBuffer(p, frame.dataChars, 2, size), firstByte, 1,
                             ElementCount(type) / 8);
        for (int64_t i = r.first; i < r.last; ++i)
            bits[firstByte + i] = uint8_t(Digits(reply, p + 2 * i, 2));
    } else if (int16_t *words = image.WordImage(type)) {
        Range r = InsideArea(InsideBuffer(p, frame.dataChars, 4, size), job.address, 1,
                             ElementCount(type));
        for (int64_t i = r.first; i < r.last; ++i)
            words[job.address + i] = int16_t(uint16_t(Digits(reply, p + 4 * i, 4)));
    } else if (IsDwordArea(type) && job.address >= 0) {
        // High word first: the first register of each counter is its upper half.
        Range r = InsideArea(InsideBuffer(p, frame.dataChars, 8, size), job.address, 1,
                             ElementCount(type));
        for (int64_t i = r.first; i < r.last; ++i)
            image.cDword[job.address + i] = int32_t(Digits(reply, p + 8 * i, 8));
    }
}

void DecodeStations(const QByteArray &reply, const SendFrame &frame,
                    StationRegisterList &stations)
{
    const PlcVar &job = frame.job;
    const int64_t p = frame.dataStart;
    const int64_t size = reply.size();
    const int32_t type = job.areaType;
    int width = 0;
    int64_t step = 1;
    if (IsBitArea(type)) {
        if (job.address % 8 != 0) {
            StoreReplyBits(reply, frame, nullptr, &stations);
            return;
        }
        width = 2;
        step = 8;
    } else if (IsRegisterArea(type)) {
        width = 2 * ReplyBytesPerUnit(type);
    } else {
        return;
    }
    // Every element of the frame inside the area gets its entry; one whose characters are
    // missing from the buffer is left empty (reads as 0).
    const int64_t n = std::max<int64_t>(frame.dataChars, 0) / width;
    Range all = InsideArea({0, n}, job.address, step, ElementCount(type));
    const Range inside = InsideBuffer(p, frame.dataChars, width, size);
    for (int64_t i = all.first; i < all.last; ++i) {
        const int32_t key = int32_t(job.address + step * i);
        StationRegister &entry = stations.at(stations.FindOrAdd(job.station, type, key));
        entry.bytes.clear();
        if (i < inside.first || i >= inside.last)
            continue;
        const int64_t at = p + int64_t(width) * i;
        // Least significant byte first: the pairs from the last one back.
        for (int b = width / 2 - 1; b >= 0; --b)
            entry.bytes.append(char(Digits(reply, at + 2 * b, 2)));
    }
}

} // namespace

void DecodeReply(const QByteArray &reply, const SendFrame &frame, RegisterImage &image,
                 StationRegisterList &stations, bool multiStation)
{
    if (multiStation)
        DecodeStations(reply, frame, stations);
    else
        DecodeImage(reply, frame, image);
}
