// The local copy of the PLC's values: fixed arrays in single-station mode, per-station entries
// in multi-station mode. Nothing here locks; the local copy holds its lock around every call.
#ifndef DVP_REGISTER_STORE_H
#define DVP_REGISTER_STORE_H

#include "dvpdriver.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <algorithm>
#include <cstdint>

namespace dvp {

struct RegisterImage {
    uint8_t x[32] = {};
    uint8_t y[32] = {};
    uint8_t m[512] = {};
    uint8_t s[128] = {};
    uint8_t tBit[32] = {};
    uint8_t cBit[32] = {};
    int16_t d[10000] = {};
    int16_t tWord[256] = {};
    int16_t cWord[200] = {};
    int32_t cDword[56] = {};  // C200-C255

    // The array of a bit, 16-bit or 32-bit area, or null when the area is not of that unit.
    uint8_t *BitImage(int areaType);
    int16_t *WordImage(int areaType);
    int32_t *DwordImage(int areaType);
};

struct StationRegister {
    int32_t station = 0;
    int32_t areaType = 0;
    int32_t address = 0;  // bit areas: first bit of an 8-bit group; otherwise element index
    QByteArray bytes;     // 1, 2 or 4 value bytes (empty: reads as 0)
};

// Entries in creation order; a hash on the key finds the first (and only) entry per key
// without scanning the list.
class StationRegisterList {
public:
    int size() const { return entries.size(); }
    StationRegister &at(int i) { return entries[i]; }
    const StationRegister &at(int i) const { return entries[i]; }
    // Index of the entry with this key; a new entry with 4 zero bytes is appended if none.
    int FindOrAdd(int32_t station, int32_t areaType, int32_t address);

private:
    struct Key {
        int32_t station, areaType, address;
        bool operator==(const Key &o) const
        {
            return station == o.station && areaType == o.areaType && address == o.address;
        }
    };
    friend uint qHash(const Key &k, uint seed);
    QList<StationRegister> entries;
    QHash<Key, int> index;
};

inline int FindOrAddStationRegister(StationRegisterList &list, int32_t station, int32_t areaType,
                                    int32_t address)
{
    return list.FindOrAdd(station, areaType, address);
}

// The one store of values, for replies and writes alike: the first `count` values of `data`
// (bits, registers, or 16-bit halves for a 32-bit counter area; one byte per bit, 1 = on; 2 per
// register and 4 per counter, least significant first) from element `first` of the area, into
// the image or, with multiStation, into the station's entries. Elements outside the area are
// skipped, values `data` does not hold are not stored, and a code that names no area stores
// nothing.
void StoreValues(RegisterImage &image, StationRegisterList &stations, bool multiStation,
                 int32_t areaType, int32_t station, int32_t first, int32_t count,
                 const QByteArray &data);

// The elements of one area of the image, or of one station's entries: the single place that
// knows where a value of an area is kept. Only for elements inside the area.
class AreaCells {
public:
    AreaCells(RegisterImage &image, StationRegisterList &stations, bool multiStation,
              int32_t areaType, int32_t station);
    // False for a code that names no area (or one with no storage).
    bool valid() const { return elements_ > 0; }
    int32_t elements() const { return elements_; }
    // The image's own registers when they are the cells (one station, a word area), else null:
    // a reply's registers go in and out of them in one tight loop.
    int16_t *PlainWords() const { return multiStation_ ? nullptr : words_; }
    // The element's value: a bit (0/1), a register's 16 bits or a counter's 32. The image's
    // own cells here, inline: every element of every reply passes through them.
    uint32_t Get(int64_t element)
    {
        if (multiStation_)
            return StationGet(element);
        if (bits_)
            return (bits_[element / 8] >> (element % 8)) & 1;
        return words_ ? uint16_t(words_[element]) : uint32_t(dwords_[element]);
    }
    void Set(int64_t element, uint32_t value)
    {
        if (multiStation_) {
            StationSet(element, value);
        } else if (bits_) {
            const uint8_t mask = uint8_t(1u << (element % 8));
            uint8_t &byte = bits_[element / 8];
            byte = value ? uint8_t(byte | mask) : uint8_t(byte & ~mask);
        } else if (words_) {
            words_[element] = int16_t(uint16_t(value));
        } else {
            dwords_[element] = int32_t(value);
        }
    }

private:
    StationRegister &Entry(int64_t element);
    // The station register list's entry, in multi-station mode.
    uint32_t StationGet(int64_t element);
    void StationSet(int64_t element, uint32_t value);

    StationRegisterList &stations_;
    int32_t areaType_;
    int32_t station_;
    bool multiStation_;
    int32_t elements_ = 0;
    int width_ = 0;  // value bytes: 0 for a bit, 2, 4
    uint8_t *bits_ = nullptr;
    int16_t *words_ = nullptr;
    int32_t *dwords_ = nullptr;
};

}  // namespace dvp

#endif
