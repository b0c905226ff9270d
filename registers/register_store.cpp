#include "registers/register_store.h"

#include "protocol/area_table.h"

#include <algorithm>

namespace dvp {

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

int32_t *RegisterImage::DwordImage(int areaType)
{
    return areaType == AreaCDword ? cDword : nullptr;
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

AreaCells::AreaCells(RegisterImage &image, StationRegisterList &stations, bool multiStation,
                     int32_t areaType, int32_t station)
    : stations_(stations), areaType_(areaType), station_(station), multiStation_(multiStation)
{
    const Area *area = FindArea(areaType);
    if (!area)
        return;
    bits_ = image.BitImage(areaType);
    words_ = image.WordImage(areaType);
    dwords_ = image.DwordImage(areaType);
    if (!bits_ && !words_ && !dwords_)
        return;
    elements_ = area->elements;
    width_ = area->unit == Unit::Bit ? 0 : area->unit == Unit::Word ? 2 : 4;
}

StationRegister &AreaCells::Entry(int64_t element)
{
    // Bits are kept per 8-bit group, keyed by the group's first bit.
    const int64_t key = width_ == 0 ? element - element % 8 : element;
    return stations_.at(stations_.FindOrAdd(station_, areaType_, int32_t(key)));
}

uint32_t AreaCells::StationGet(int64_t element)
{
    const StationRegister &entry = Entry(element);
    if (width_ == 0)
        return entry.bytes.isEmpty() ? 0 : (uint8_t(entry.bytes[0]) >> (element % 8)) & 1;
    // An entry holding fewer bytes than a value reads as 0.
    if (entry.bytes.size() < width_)
        return 0;
    uint32_t v = 0;
    for (int b = 0; b < width_; ++b)
        v |= uint32_t(uint8_t(entry.bytes[b])) << (8 * b);
    return v;
}

void AreaCells::StationSet(int64_t element, uint32_t value)
{
    StationRegister &entry = Entry(element);
    if (width_ == 0) {
        uint8_t byte = entry.bytes.isEmpty() ? 0 : uint8_t(entry.bytes[0]);
        const uint8_t mask = uint8_t(1u << (element % 8));
        byte = value ? uint8_t(byte | mask) : uint8_t(byte & ~mask);
        entry.bytes = QByteArray(1, char(byte));
        return;
    }
    QByteArray bytes(width_, '\0');
    for (int b = 0; b < width_; ++b)
        bytes[b] = char((value >> (8 * b)) & 0xFF);
    entry.bytes = bytes;
}

void StoreValues(RegisterImage &image, StationRegisterList &stations, bool multiStation,
                 int32_t areaType, int32_t station, int32_t first, int32_t count,
                 const QByteArray &data)
{
    AreaCells cells(image, stations, multiStation, areaType, station);
    if (!cells.valid())
        return;
    const Area *area = FindArea(areaType);
    const int width = area->unit == Unit::Bit ? 1 : area->unit == Unit::Word ? 2 : 4;
    // Only values that data holds can change, so a huge count costs no more than data.
    const int64_t n = std::min<int64_t>(int64_t(count) / area->halves, data.size() / width);
    if (int16_t *words = cells.PlainWords()) {
        const auto *in = reinterpret_cast<const uint8_t *>(data.constData());
        const int64_t from = std::max<int64_t>(0, -int64_t(first));
        const int64_t to = std::min<int64_t>(n, int64_t(cells.elements()) - first);
        for (int64_t i = from; i < to; ++i)
            words[first + i] = int16_t(uint16_t(in[2 * i] | in[2 * i + 1] << 8));
        return;
    }
    for (int64_t i = 0; i < n; ++i) {
        const int64_t e = int64_t(first) + i;
        if (e < 0 || e >= cells.elements())
            continue;
        uint32_t value = 0;
        for (int b = 0; b < width; ++b)
            value |= uint32_t(uint8_t(data[int(width * i + b)])) << (8 * b);
        // Only the value 1 sets a bit.
        cells.Set(e, area->unit == Unit::Bit ? value == 1 : value);
    }
}

}  // namespace dvp
