#include "protocol/address_map.h"

bool IsBitArea(int32_t areaType)
{
    return areaType >= AreaX && areaType <= AreaCBit;
}

int32_t ReadFunction(int32_t areaType)
{
    if (areaType == AreaX)
        return 2;
    if (IsBitArea(areaType))
        return 1;
    if (areaType >= AreaD && areaType <= AreaCDword)
        return 3;
    return 0;
}

int32_t ReadModbusAddress(int32_t areaType, int32_t address)
{
    // Only elements the area holds have an address: anything else would wrap onto another
    // device (D36864 at 0x8000 + 36864 is S0).
    if (address < 0 || address >= AreaElementCount(areaType))
        return -1;
    switch (areaType) {
    case AreaX: return 0x0400 + address;
    case AreaY: return 0x0500 + address;
    case AreaM: return address < kMSeam ? 0x0800 + address : 0xAA00 + address;
    case AreaS: return address;
    case AreaTBit: return 0x0600 + address;
    case AreaCBit: return 0x0E00 + address;
    case AreaD: return address < kDSeam ? 0x1000 + address : 0x8000 + address;
    case AreaTWord: return 0x0600 + address;
    case AreaCWord: return 0x0E00 + address;
    case AreaCDword: return 0x0EC8 + address;
    default: return -1;
    }
}

int32_t WriteModbusAddress(int32_t areaType, int32_t address)
{
    // Inputs cannot be written. The 32-bit counters are written where they are read (0x0EC8 on),
    // so a value written and read back is the same counter.
    if (areaType == AreaX)
        return -1;
    return ReadModbusAddress(areaType, address);
}

bool IsStation(int32_t station)
{
    return station >= 0 && station <= 255;
}

bool ElementsInArea(int32_t areaType, int64_t first, int64_t n)
{
    const int64_t elements = AreaElementCount(areaType);
    return n >= 0 && first >= 0 && first < elements && first + n <= elements;
}
