// The Delta DVP device areas, one row each: what an element is, how many there are, which
// Modbus functions reach them, where they sit in the Modbus address space and how their address
// texts are numbered. Every rule that depends on the area asks this table.
#ifndef DVP_AREA_TABLE_H
#define DVP_AREA_TABLE_H

#include "dvpdriver.h"

#include <cstdint>

namespace dvp {

// What one element of an area is.
enum class Unit : uint8_t {
    Bit,    // a relay or contact; reads count 8-bit groups, stores one byte per bit
    Word,   // a 16-bit register
    Dword,  // a 32-bit counter: one Modbus address, two registers on the wire
};

struct Area {
    int32_t type;  // AreaType
    Unit unit;
    int32_t elements;      // elements the driver keeps (equal to AreaElementCount)
    int32_t readFunction;  // 1, 2 or 3
    bool writable;         // 05/15 for bits, 06/16 for registers; inputs cannot be written
    int32_t base;          // Modbus address of element 0
    // Element from which the area continues in a second Modbus range (M1536 at 0xB000, D4096
    // at 0x9000), 0 when it has one range only. No request may run across it.
    int32_t seam;
    int32_t seamBase;     // Modbus address of element `seam`
    bool octal;           // address texts in octal (X17 is element 15), with a group.bit form
    int32_t firstNumber;  // device number of element 0 (the 32-bit counters start at C200)
    // 16-bit halves one element is counted in where a host counts halves (AddListOnceReadVar,
    // AddListWriteVar, SetRegisterData, GetRegisterData): 2 for a 32-bit counter, else 1.
    int32_t halves;
};

// The row of an area code, or null for a code that names no area.
const Area *FindArea(int32_t areaType);
// Elements of the area, 0 for no area.
int32_t ElementCount(int32_t areaType);

bool IsBitArea(int32_t areaType);
bool IsDwordArea(int32_t areaType);
// 16-bit registers and 32-bit counters: the areas read and written with 03/06/16.
bool IsRegisterArea(int32_t areaType);
bool IsWritableArea(int32_t areaType);
// 1 for a code that names no area, so that a count divided by it stays a count.
int32_t HalvesPerElement(int32_t areaType);
// Data bytes of one read unit in a reply: an 8-bit group, a register (2) or a counter (4).
int32_t ReplyBytesPerUnit(int32_t areaType);

// Modbus function that reads the area (1, 2 or 3), 0 for no area.
int32_t ReadFunction(int32_t areaType);
// Modbus address of element `address` for reads, or -1 when the area has no such element.
int32_t ReadModbusAddress(int32_t areaType, int32_t address);
// Modbus address for writes (an area that cannot be written: -1).
int32_t WriteModbusAddress(int32_t areaType, int32_t address);

// The area's seam element, 0 when it has none.
int32_t SeamOf(int32_t areaType);
// Whether elements first .. first + span - 1 lie on both sides of the area's seam: such a block
// goes out as two requests, the second starting at the seam.
bool Straddles(int32_t areaType, int64_t first, int64_t span);

// A station a frame can name: 0 (broadcast) to 255. Anything else would go out as its low
// 8 bits, i.e. to another PLC.
bool IsStation(int32_t station);
// True when elements first .. first + n - 1 all lie in the area; with n 0, first must.
bool ElementsInArea(int32_t areaType, int64_t first, int64_t n);

}  // namespace dvp

#endif
