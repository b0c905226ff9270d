#include "protocol/area_table.h"

#include <gtest/gtest.h>

using namespace dvp;

namespace {

TEST(AreaTable, RowsAgreeWithTheHostHeader)
{
    for (int32_t type = -2; type <= 12; ++type) {
        EXPECT_EQ(ElementCount(type), AreaElementCount(type)) << type;
        EXPECT_EQ(FindArea(type) != nullptr, AreaElementCount(type) > 0) << type;
    }
}

// Modbus addresses at both ends of every area and on both sides of the seams, from the
// controller's address map.
TEST(AreaTable, ModbusAddresses)
{
    struct {
        int32_t type;
        int32_t element;
        int32_t read;
        int32_t write;
    } cases[] = {
        {AreaX, 0, 0x0400, -1},
        {AreaX, 255, 0x04FF, -1},
        {AreaY, 0, 0x0500, 0x0500},
        {AreaS, 1023, 0x03FF, 0x03FF},
        {AreaM, 1535, 0x0DFF, 0x0DFF},
        {AreaM, 1536, 0xB000, 0xB000},
        {AreaM, 4095, 0xB9FF, 0xB9FF},
        {AreaTBit, 255, 0x06FF, 0x06FF},
        {AreaCBit, 0, 0x0E00, 0x0E00},
        {AreaD, 4095, 0x1FFF, 0x1FFF},
        {AreaD, 4096, 0x9000, 0x9000},
        {AreaD, 9999, 0xA70F, 0xA70F},
        {AreaTWord, 0, 0x0600, 0x0600},
        {AreaCWord, 199, 0x0EC7, 0x0EC7},
        {AreaCDword, 0, 0x0EC8, 0x0EC8},
        {AreaCDword, 55, 0x0EFF, 0x0EFF},
        // No address outside an area: D10000 at 0x8000 + 10000 would be another device.
        {AreaD, 10000, -1, -1},
        {AreaM, -1, -1, -1},
        {AreaCDword, 56, -1, -1},
        {10, 0, -1, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ReadModbusAddress(c.type, c.element), c.read) << c.type << " " << c.element;
        EXPECT_EQ(WriteModbusAddress(c.type, c.element), c.write) << c.type << " " << c.element;
    }
}

TEST(AreaTable, StraddlesTheSeamOnlyWithElementsOnBothSides)
{
    struct {
        int32_t type;
        int64_t first;
        int64_t span;
        bool straddles;
    } cases[] = {
        {AreaM, 1528, 8, false},   {AreaM, 1528, 9, true},  {AreaM, 1536, 8, false},
        {AreaM, 0, 4096, true},    {AreaD, 4095, 1, false}, {AreaD, 4095, 2, true},
        {AreaD, 4096, 100, false}, {AreaS, 0, 1024, false}, {-1, 0, 100000, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Straddles(c.type, c.first, c.span), c.straddles) << c.type << " " << c.first;
}

}  // namespace
