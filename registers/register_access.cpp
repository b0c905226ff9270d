#include "registers/register_access.h"

#include "protocol/area_table.h"

#include <algorithm>

using namespace dvp;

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

// First `width` bytes of an entry as a little-endian value; 0 when it holds fewer.
uint32_t EntryValue(const StationRegister &entry, int width)
{
    if (entry.bytes.size() < width)
        return 0;
    uint32_t v = 0;
    for (int b = 0; b < width; ++b)
        v |= uint32_t(uint8_t(entry.bytes[b])) << (8 * b);
    return v;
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

} // namespace

void ReadBits(QByteArray &out, const uint8_t *image, int32_t elements, int32_t start,
              int32_t count)
{
    if (count < 1)
        return;
    Grow(out, count);
    for (int64_t i = 0; i < count; ++i) {
        const int64_t e = int64_t(start) + i;
        out[int(i)] = char(InArea(e, elements) ? (image[e / 8] >> (e % 8)) & 1 : 0);
    }
}

void ReadWords(QByteArray &out, const int16_t *image, int32_t elements, int32_t start,
               int32_t count)
{
    if (count < 1)
        return;
    Grow(out, 2 * int64_t(count));
    for (int64_t j = 0; j < count; ++j) {
        const int64_t e = int64_t(start) + j;
        PutBytes(out, 2 * j, InArea(e, elements) ? uint16_t(image[e]) : 0, 2);
    }
}

void ReadDwords(QByteArray &out, const int32_t *image, int32_t elements, int32_t start,
                int32_t count)
{
    const int64_t counters = count / 2;
    if (counters < 1)
        return;
    Grow(out, 4 * counters);
    for (int64_t i = 0; i < counters; ++i) {
        const int64_t e = int64_t(start) + i;
        PutBytes(out, 4 * i, InArea(e, elements) ? uint32_t(image[e]) : 0, 4);
    }
}

void ReadStationBits(QByteArray &out, StationRegisterList &stations, int32_t station,
                     int32_t areaType, int32_t start, int32_t count)
{
    if (count < 1)
        return;
    const int32_t elements = ElementCount(areaType);
    Grow(out, count);
    for (int64_t i = 0; i < count; ++i) {
        const int64_t e = int64_t(start) + i;
        uint8_t bit = 0;
        if (InArea(e, elements)) {
            const StationRegister &entry =
                stations.at(stations.FindOrAdd(station, areaType, int32_t(e - e % 8)));
            bit = entry.bytes.isEmpty() ? 0 : (uint8_t(entry.bytes[0]) >> (e % 8)) & 1;
        }
        out[int(i)] = char(bit);
    }
}

void ReadStationWords(QByteArray &out, StationRegisterList &stations, int32_t station,
                      int32_t areaType, int32_t start, int32_t count)
{
    if (count < 1)
        return;
    const int32_t elements = ElementCount(areaType);
    Grow(out, 2 * int64_t(count));
    for (int64_t j = 0; j < count; ++j) {
        const int64_t e = int64_t(start) + j;
        uint32_t v = 0;
        if (InArea(e, elements))
            v = EntryValue(stations.at(stations.FindOrAdd(station, areaType, int32_t(e))), 2);
        PutBytes(out, 2 * j, v, 2);
    }
}

void ReadStationDwords(QByteArray &out, StationRegisterList &stations, int32_t station,
                       int32_t start, int32_t count)
{
    const int64_t counters = count / 2;
    if (counters < 1)
        return;
    const int32_t elements = ElementCount(AreaCDword);
    Grow(out, 4 * counters);
    for (int64_t i = 0; i < counters; ++i) {
        const int64_t e = int64_t(start) + i;
        uint32_t v = 0;
        if (InArea(e, elements))
            v = EntryValue(stations.at(stations.FindOrAdd(station, AreaCDword, int32_t(e))), 4);
        PutBytes(out, 4 * i, v, 4);
    }
}

void ReadRegisters(QByteArray &out, RegisterImage &image, StationRegisterList &stations,
                   bool multiStation, int32_t areaType, int32_t station, int32_t start,
                   int32_t count)
{
    const int32_t elements = ElementCount(areaType);
    // 32-bit counters are counted in halves: two per counter.
    const int32_t most = HalvesPerElement(areaType) * elements;
    const int32_t n = std::min(count, most);
    if (n < 1)
        return;
    if (!multiStation) {
        if (const uint8_t *bits = image.BitImage(areaType))
            ReadBits(out, bits, elements, start, n);
        else if (const int16_t *words = image.WordImage(areaType))
            ReadWords(out, words, elements, start, n);
        else
            ReadDwords(out, image.cDword, elements, start, n);
        return;
    }
    if (IsBitArea(areaType))
        ReadStationBits(out, stations, station, areaType, start, n);
    else if (!IsDwordArea(areaType))
        ReadStationWords(out, stations, station, areaType, start, n);
    else
        ReadStationDwords(out, stations, station, start, n);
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
