// The Delta DVP address map: where each area sits in the Modbus address space.
#ifndef DVP_ADDRESS_MAP_H
#define DVP_ADDRESS_MAP_H

#include "core/dvpdriver.h"

#include <cstdint>

// Seams of the map: M and D jump to a second Modbus range from these elements on.
constexpr int32_t kMSeam = 1536;  // M1536 is 0xB000
constexpr int32_t kDSeam = 4096;  // D4096 is 0x9000

bool IsBitArea(int32_t areaType);           // areas 0-5
// Modbus function that reads the area (1, 2 or 3), 0 for no area.
int32_t ReadFunction(int32_t areaType);
// Modbus address of element `address` for reads, or -1 when the area has no such element.
int32_t ReadModbusAddress(int32_t areaType, int32_t address);
// Modbus address for writes (AreaX cannot be written: -1).
int32_t WriteModbusAddress(int32_t areaType, int32_t address);

// A station a frame can name: 0 (broadcast) to 255. Anything else would go out as its low
// 8 bits, i.e. to another PLC.
bool IsStation(int32_t station);
// True when elements first .. first + n - 1 all lie in the area; with n 0, first must.
bool ElementsInArea(int32_t areaType, int64_t first, int64_t n);

#endif
