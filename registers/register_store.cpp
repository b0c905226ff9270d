#include "registers/register_store.h"

#include "protocol/area_table.h"

using namespace dvp;

uint8_t *RegisterImage::BitImage(int areaType)
{
    switch (areaType) {
    case AreaX: return x;
    case AreaY: return y;
    case AreaM: return m;
    case AreaS: return s;
    case AreaTBit: return tBit;
    case AreaCBit: return cBit;
    default: return nullptr;
    }
}

int16_t *RegisterImage::WordImage(int areaType)
{
    switch (areaType) {
    case AreaD: return d;
    case AreaTWord: return tWord;
    case AreaCWord: return cWord;
    default: return nullptr;
    }
}

uint qHash(const StationRegisterList::Key &k, uint seed)
{
    quint64 v = (quint64(uint32_t(k.station)) << 40) ^ (quint64(uint32_t(k.areaType)) << 32)
                ^ quint64(uint32_t(k.address));
    return ::qHash(v, seed);
}

int StationRegisterList::FindOrAdd(int32_t station, int32_t areaType, int32_t address)
{
    const Key key{station, areaType, address};
    auto it = index.constFind(key);
    if (it != index.constEnd())
        return it.value();
    StationRegister entry;
    entry.station = station;
    entry.areaType = areaType;
    entry.address = address;
    entry.bytes = QByteArray(4, '\0');
    entries.append(entry);
    const int i = entries.size() - 1;
    index.insert(key, i);
    return i;
}

namespace {

bool InArea(int64_t element, int32_t elements)
{
    return element >= 0 && element < elements;
}

uint8_t Byte(const QByteArray &data, int64_t i)
{
    return uint8_t(data[int(i)]);
}

} // namespace

void StoreBits(int32_t start, uint8_t *image, int32_t elements, const QByteArray &data,
               int32_t count)
{
    // Only elements that data covers can change, so a huge count costs no more than data.
    const int64_t n = std::min<int64_t>(count, data.size());
    for (int64_t i = 0; i < n; ++i) {
        const int64_t e = int64_t(start) + i;
        if (!InArea(e, elements))
            continue;
        const uint8_t mask = uint8_t(1u << (e % 8));
        if (Byte(data, i) == 1)
            image[e / 8] |= mask;
        else
            image[e / 8] &= uint8_t(~mask);
    }
}

void StoreWords(int32_t start, int16_t *image, int32_t elements, const QByteArray &data,
                int32_t count)
{
    const int64_t n = std::min<int64_t>(count, data.size() / 2);
    for (int64_t i = 0; i < n; ++i) {
        const int64_t e = int64_t(start) + i;
        if (InArea(e, elements))
            image[e] = int16_t(Byte(data, 2 * i) | (Byte(data, 2 * i + 1) << 8));
    }
}

void StoreDwords(int32_t start, int32_t *image, int32_t elements, const QByteArray &data,
                 int32_t count)
{
    const int64_t n = std::min<int64_t>(count / 2, data.size() / 4);
    for (int64_t i = 0; i < n; ++i) {
        const int64_t e = int64_t(start) + i;
        if (InArea(e, elements))
            image[e] = int32_t(uint32_t(Byte(data, 4 * i)) | (uint32_t(Byte(data, 4 * i + 1)) << 8)
                               | (uint32_t(Byte(data, 4 * i + 2)) << 16)
                               | (uint32_t(Byte(data, 4 * i + 3)) << 24));
    }
}

void StoreStationBits(StationRegisterList &stations, int32_t station, int32_t areaType,
                      int32_t start, const QByteArray &data, int32_t count)
{
    const int32_t elements = ElementCount(areaType);
    const int64_t n = std::min<int64_t>(count, data.size());
    for (int64_t i = 0; i < n; ++i) {
        const int64_t e = int64_t(start) + i;
        if (!InArea(e, elements))
            continue;
        StationRegister &entry = stations.at(stations.FindOrAdd(station, areaType, int32_t(e - e % 8)));
        uint8_t byte = entry.bytes.isEmpty() ? 0 : uint8_t(entry.bytes[0]);
        const uint8_t mask = uint8_t(1u << (e % 8));
        byte = Byte(data, i) == 1 ? uint8_t(byte | mask) : uint8_t(byte & ~mask);
        entry.bytes = QByteArray(1, char(byte));
    }
}

void StoreJobValues(const PlcVar &job, RegisterImage &image, StationRegisterList &stations,
                    bool multiStation)
{
    const int32_t type = job.areaType;
    const int32_t elements = ElementCount(type);
    const QByteArray &data = job.data;
    if (!multiStation) {
        if (uint8_t *bits = image.BitImage(type))
            StoreBits(job.address, bits, elements, data, job.count);
        else if (int16_t *words = image.WordImage(type))
            StoreWords(job.address, words, elements, data, job.count);
        else if (IsDwordArea(type))
            StoreDwords(job.address, image.cDword, elements, data, job.count);
        return;
    }
    const Area *area = FindArea(type);
    if (!area)
        return;
    if (area->unit == Unit::Bit) {
        StoreStationBits(stations, job.station, type, job.address, data, job.count);
    } else if (area->unit == Unit::Word) {
        const int64_t n = std::min<int64_t>(job.count, data.size() / 2);
        for (int64_t i = 0; i < n; ++i) {
            const int64_t e = int64_t(job.address) + i;
            if (InArea(e, elements))
                stations.at(stations.FindOrAdd(job.station, type, int32_t(e))).bytes =
                    data.mid(int(2 * i), 2);
        }
    } else {
        const int64_t n = std::min<int64_t>(job.count / area->halves, data.size() / 4);
        for (int64_t i = 0; i < n; ++i) {
            const int64_t e = int64_t(job.address) + i;
            if (InArea(e, elements))
                stations.at(stations.FindOrAdd(job.station, type, int32_t(e))).bytes =
                    data.mid(int(4 * i), 4);
        }
    }
}
