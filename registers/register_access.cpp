#include "registers/register_access.h"

#include "protocol/area_table.h"

#include <algorithm>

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

void PutBytes(QByteArray &out, int64_t at, uint32_t value, int width)
{
    for (int b = 0; b < width; ++b)
        out[int(at + b)] = char((value >> (8 * b)) & 0xFF);
}

uint8_t DataByte(const QByteArray &data, int64_t i)
{
    return i >= 0 && i < data.size() ? uint8_t(data[int(i)]) : 0;
}

QByteArray DataSlice(const QByteArray &data, int64_t from, int64_t n)
{
    QByteArray slice(int(n), '\0');
    for (int64_t i = 0; i < n; ++i)
        slice[int(i)] = char(DataByte(data, from + i));
    return slice;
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
    for (int64_t i = 0; i < n; ++i) {
        const int64_t e = int64_t(start) + i;
        PutBytes(out, width * i, InArea(e, cells.elements()) ? cells.Get(e) : 0, width);
    }
}

QList<PlcVar> SplitWriteJob(const PlcVar &tmpl, int32_t index, const QByteArray &data,
                            int32_t count, int32_t limit)
{
    QList<PlcVar> jobs;
    const int32_t area = tmpl.areaType;
    const int64_t elements = ElementCount(area);
    const int64_t step = std::max(limit, int32_t(1));
    if (!IsWritableArea(area) || index < 0 || count < 1)
        return jobs;
    PlcVar job = tmpl;
    if (IsBitArea(area)) {
        const int64_t n = std::min<int64_t>(count, elements - index);
        for (int64_t i = 0; i < n; ++i) {
            job.address = int32_t(index + i);
            job.count = 1;
            job.data = QByteArray(1, char(DataByte(data, i)));
            jobs.append(job);
        }
    } else if (!IsDwordArea(area)) {
        const int64_t n = std::min<int64_t>(count, elements - index);
        for (int64_t done = 0; done < n; done += step) {
            const int64_t k = std::min(step, n - done);
            job.address = int32_t(index + done);
            job.count = int32_t(k);
            job.data = DataSlice(data, 2 * done, 2 * k);
            jobs.append(job);
        }
    } else {
        const int32_t halves = HalvesPerElement(area);
        const int64_t n = std::min<int64_t>(count / halves, elements - index);
        for (int64_t done = 0; done < n; done += step) {
            const int64_t k = std::min(step, n - done);
            job.address = int32_t(index + done);
            job.count = int32_t(halves * k);
            job.data = DataSlice(data, 4 * done, 4 * k);
            jobs.append(job);
        }
    }
    return jobs;
}

}  // namespace dvp
