#include "registers/register_access.h"

#include "protocol/area_table.h"

#include <algorithm>
#include <cstring>

namespace dvp {

namespace {

bool InArea(int64_t e, int32_t elements)
{
    return e >= 0 && e < elements;
}

// Makes room for `bytes` output bytes, keeping what lies beyond.
void Grow(QByteArray &out, int64_t bytes)
{
    if (out.size() < bytes)
        out.resize(int(bytes));
}

void PutBytes(char *out, int64_t at, uint32_t value, int width)
{
    for (int b = 0; b < width; ++b)
        out[at + b] = char((value >> (8 * b)) & 0xFF);
}

}  // namespace

void ReadRegisters(QByteArray &out, RegisterImage &image, StationRegisterList &stations,
                   bool multiStation, int32_t areaType, int32_t station, int32_t start,
                   int32_t count)
{
    AreaCells cells(image, stations, multiStation, areaType, station);
    if (!cells.valid())
        return;
    const Area *area = FindArea(areaType);
    const int width = area->unit == Unit::Bit ? 1 : area->unit == Unit::Word ? 2 : 4;
    // Counts of 32-bit counters are halves: two per counter, an odd last half reads nothing.
    const int64_t n =
        std::min<int64_t>(count, int64_t(area->halves) * cells.elements()) / area->halves;
    if (n < 1)
        return;
    Grow(out, width * n);
    char *bytes = out.data();  // detached once, not per byte
    if (const int16_t *words = cells.PlainWords()) {
        // Elements outside the area read as 0.
        const int64_t from = std::min<int64_t>(n, std::max<int64_t>(0, -int64_t(start)));
        const int64_t to =
            std::max<int64_t>(from, std::min<int64_t>(n, cells.elements() - int64_t(start)));
        std::memset(bytes, 0, size_t(2 * from));
        for (int64_t i = from; i < to; ++i) {
            const uint16_t v = uint16_t(words[start + i]);
            bytes[2 * i] = char(v & 0xFF);
            bytes[2 * i + 1] = char(v >> 8);
        }
        std::memset(bytes + 2 * to, 0, size_t(2 * (n - to)));
        return;
    }
    for (int64_t i = 0; i < n; ++i) {
        const int64_t e = int64_t(start) + i;
        PutBytes(bytes, width * i, InArea(e, cells.elements()) ? cells.Get(e) : 0, width);
    }
}

}  // namespace dvp
