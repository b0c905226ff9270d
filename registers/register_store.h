// The local copy of the PLC's values: fixed arrays in single-station mode, per-station entries
// in multi-station mode. Nothing here locks; the driver holds imageMutex around every call.
#ifndef DVP_REGISTER_STORE_H
#define DVP_REGISTER_STORE_H

#include "core/dvpdriver.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <algorithm>
#include <cstdint>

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

    // Bit image of areas 0-5, or null.
    uint8_t *BitImage(int areaType);
    // Register image of areas 6-8, or null.
    int16_t *WordImage(int areaType);
};

struct StationRegister {
    int32_t station = 0;
    int32_t areaType = 0;
    int32_t address = 0;   // bit areas: first bit of an 8-bit group; otherwise element index
    QByteArray bytes;      // 1, 2 or 4 value bytes (empty: reads as 0)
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

// Stores the first count values of job.data at job.address of job.areaType (bits, registers,
// or 16-bit halves for AreaCDword). Elements outside the area are skipped.
void StoreJobValues(const PlcVar &job, RegisterImage &image, StationRegisterList &stations,
                    bool multiStation);

// Bits of one station into its 8-bit group entries (one byte per bit, 1 = on).
void StoreStationBits(StationRegisterList &stations, int32_t station, int32_t areaType,
                      int32_t start, const QByteArray &data, int32_t count);

// Per-width stores of single-station mode; elements outside [0, elements) are skipped.
void StoreBits(int32_t start, uint8_t *image, int32_t elements, const QByteArray &data,
               int32_t count);
void StoreWords(int32_t start, int16_t *image, int32_t elements, const QByteArray &data,
                int32_t count);
void StoreDwords(int32_t start, int32_t *image, int32_t elements, const QByteArray &data,
                 int32_t count);

#endif
