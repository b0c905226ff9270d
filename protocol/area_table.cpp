#include "protocol/area_table.h"

namespace dvp {

namespace {

// In area code order. Only elements an area holds have an address: anything else would wrap
// onto another device (D36864 at 0x8000 + 36864 is S0). The 32-bit counters are written where
// they are read (0x0EC8 on), so a value written and read back is the same counter.
// clang-format off
constexpr Area kAreas[] = {
    // type       unit        elements fn writable base   seam  seamBase octal first halves
    {AreaX,      Unit::Bit,   256,     2, false,   0x0400, 0,    0,       true,  0,    1},
    {AreaY,      Unit::Bit,   256,     1, true,    0x0500, 0,    0,       true,  0,    1},
    {AreaM,      Unit::Bit,   4096,    1, true,    0x0800, 1536, 0xB000,  false, 0,    1},
    {AreaS,      Unit::Bit,   1024,    1, true,    0x0000, 0,    0,       false, 0,    1},
    {AreaTBit,   Unit::Bit,   256,     1, true,    0x0600, 0,    0,       false, 0,    1},
    {AreaCBit,   Unit::Bit,   256,     1, true,    0x0E00, 0,    0,       false, 0,    1},
    {AreaD,      Unit::Word,  10000,   3, true,    0x1000, 4096, 0x9000,  false, 0,    1},
    {AreaTWord,  Unit::Word,  256,     3, true,    0x0600, 0,    0,       false, 0,    1},
    {AreaCWord,  Unit::Word,  200,     3, true,    0x0E00, 0,    0,       false, 0,    1},
    {AreaCDword, Unit::Dword, 56,      3, true,    0x0EC8, 0,    0,       false, 200,  2},
};
// clang-format on

constexpr int kAreaCount = int(sizeof kAreas / sizeof kAreas[0]);

constexpr bool RowsInCodeOrder()
{
    for (int i = 0; i < kAreaCount; ++i) {
        if (kAreas[i].type != i)
            return false;
    }
    return true;
}
static_assert(RowsInCodeOrder(), "FindArea indexes the table by area code");

}  // namespace

const Area *FindArea(int32_t areaType)
{
    return areaType >= 0 && areaType < kAreaCount ? &kAreas[areaType] : nullptr;
}

int32_t ElementCount(int32_t areaType)
{
    const Area *a = FindArea(areaType);
    return a ? a->elements : 0;
}

bool IsBitArea(int32_t areaType)
{
    const Area *a = FindArea(areaType);
    return a && a->unit == Unit::Bit;
}

bool IsDwordArea(int32_t areaType)
{
    const Area *a = FindArea(areaType);
    return a && a->unit == Unit::Dword;
}

bool IsRegisterArea(int32_t areaType)
{
    const Area *a = FindArea(areaType);
    return a && a->unit != Unit::Bit;
}

bool IsWritableArea(int32_t areaType)
{
    const Area *a = FindArea(areaType);
    return a && a->writable;
}

int32_t HalvesPerElement(int32_t areaType)
{
    const Area *a = FindArea(areaType);
    return a ? a->halves : 1;
}

int32_t ReplyBytesPerUnit(int32_t areaType)
{
    const Area *a = FindArea(areaType);
    if (!a || a->unit == Unit::Word)
        return 2;
    return a->unit == Unit::Bit ? 1 : 4;
}

int32_t ReadFunction(int32_t areaType)
{
    const Area *a = FindArea(areaType);
    return a ? a->readFunction : 0;
}

int32_t ReadModbusAddress(int32_t areaType, int32_t address)
{
    const Area *a = FindArea(areaType);
    if (!a || address < 0 || address >= a->elements)
        return -1;
    if (a->seam > 0 && address >= a->seam)
        return a->seamBase + (address - a->seam);
    return a->base + address;
}

int32_t WriteModbusAddress(int32_t areaType, int32_t address)
{
    return IsWritableArea(areaType) ? ReadModbusAddress(areaType, address) : -1;
}

int32_t SeamOf(int32_t areaType)
{
    const Area *a = FindArea(areaType);
    return a ? a->seam : 0;
}

bool Straddles(int32_t areaType, int64_t first, int64_t span)
{
    const int32_t seam = SeamOf(areaType);
    return seam > 0 && first < seam && first + span > seam;
}

bool IsStation(int32_t station)
{
    return station >= 0 && station <= 255;
}

bool ElementsInArea(int32_t areaType, int64_t first, int64_t n)
{
    const int64_t elements = ElementCount(areaType);
    return n >= 0 && first >= 0 && first < elements && first + n <= elements;
}

}  // namespace dvp
