// The Delta DVP address map as the simulator resolves it.
#include "plc_model.h"

#include <gtest/gtest.h>

using namespace dvpsim;

namespace {

// One expected lookup. When mapped is false, device and index are fillers (Device::D, 0) that the
// test does not compare.
struct MapRow {
    Table table;
    int address;
    bool mapped;
    Device device;
    int index;
};

// Rows take the ends of each mapped range and addresses just outside, where an off-by-one would
// show. M and D lie in two pieces each: M1535 is at 0x0DFF and M1536 at 0xB000, so 0xB9FF is 1536
// + 0x9FF = M4095. In the same way 0xA70F is 4096 + 0x170F = D9999. CDword restarts its index at
// 0x0EC8, so 0x0EFF is index 55.
const MapRow kMap[] = {
    {Table::Bits, 0x0000, true, Device::S, 0},
    {Table::Bits, 0x03FF, true, Device::S, 1023},
    {Table::Bits, 0x0400, true, Device::X, 0},
    {Table::Bits, 0x04FF, true, Device::X, 255},  // X377
    {Table::Bits, 0x0500, true, Device::Y, 0},
    {Table::Bits, 0x050F, true, Device::Y, 15},  // Y17
    {Table::Bits, 0x0600, true, Device::TBit, 0},
    {Table::Bits, 0x06FF, true, Device::TBit, 255},
    {Table::Bits, 0x0700, false, Device::D, 0},
    {Table::Bits, 0x07FF, false, Device::D, 0},
    {Table::Bits, 0x0800, true, Device::M, 0},
    {Table::Bits, 0x0DFF, true, Device::M, 1535},
    {Table::Bits, 0x0E00, true, Device::CBit, 0},
    {Table::Bits, 0x0EFF, true, Device::CBit, 255},
    {Table::Bits, 0x0F00, false, Device::D, 0},
    {Table::Bits, 0xAFFF, false, Device::D, 0},
    {Table::Bits, 0xB000, true, Device::M, 1536},
    {Table::Bits, 0xB9FF, true, Device::M, 4095},
    {Table::Bits, 0xBA00, false, Device::D, 0},
    {Table::Registers, 0x0000, false, Device::D, 0},  // S has no registers
    {Table::Registers, 0x05FF, false, Device::D, 0},
    {Table::Registers, 0x0600, true, Device::TWord, 0},
    {Table::Registers, 0x06FF, true, Device::TWord, 255},
    {Table::Registers, 0x0700, false, Device::D, 0},
    {Table::Registers, 0x0E00, true, Device::CWord, 0},
    {Table::Registers, 0x0EC7, true, Device::CWord, 199},
    {Table::Registers, 0x0EC8, true, Device::CDword, 0},
    {Table::Registers, 0x0EFF, true, Device::CDword, 55},
    {Table::Registers, 0x0F00, false, Device::D, 0},
    {Table::Registers, 0x1000, true, Device::D, 0},
    {Table::Registers, 0x1FFF, true, Device::D, 4095},
    {Table::Registers, 0x2000, false, Device::D, 0},
    {Table::Registers, 0x8FFF, false, Device::D, 0},
    {Table::Registers, 0x9000, true, Device::D, 4096},
    {Table::Registers, 0xA70F, true, Device::D, 9999},
    {Table::Registers, 0xA710, false, Device::D, 0},
    {Table::Registers, 0xFFFF, false, Device::D, 0},
    {Table::Registers, -1, false, Device::D, 0},
    {Table::Registers, 0x10000, false, Device::D, 0},
};

TEST(PlcModel, AddressMap)
{
    for (const MapRow &r : kMap) {
        Element e;
        const bool mapped = ResolveAddress(r.table, r.address, &e);
        EXPECT_EQ(mapped, r.mapped) << std::hex << r.address;
        // Device and index count only if both sides say mapped; a disagreement has already been
        // reported by the check above.
        if (mapped && r.mapped) {
            EXPECT_EQ(e.device, r.device) << std::hex << r.address;
            EXPECT_EQ(e.index, r.index) << std::hex << r.address;
            // The way back must pick the right piece too: M1536 has to give 0xB000, as simply
            // adding 1536 to 0x0800 would give 0x0E00, the C0 contact.
            EXPECT_EQ(ModbusAddressOf(r.table, e.device, e.index), r.address);
        }
    }
}

TEST(PlcModel, DeviceSizesAndRanges)
{
    // CDword counts from C200, so its 56 elements and the 200 of CWord together match the 256
    // counter contacts.
    const struct {
        Device d;
        int size;
    } sizes[] = {{Device::X, 256},    {Device::Y, 256},     {Device::M, 4096},
                 {Device::S, 1024},   {Device::TBit, 256},  {Device::CBit, 256},
                 {Device::D, 10000},  {Device::TWord, 256}, {Device::CWord, 200},
                 {Device::CDword, 56}};
    for (const auto &s : sizes) {
        EXPECT_EQ(DeviceSize(s.d), s.size) << DeviceName(s.d);
        EXPECT_TRUE(InRange(s.d, s.size - 1, 1));
        EXPECT_FALSE(InRange(s.d, s.size, 1));
        EXPECT_FALSE(InRange(s.d, -1, 1));
        // First index plus count is 4294967294 here. In 32 bits that sum would wrap to -2 and look
        // as if it lay below the size, so the range check has to hold for wide values.
        EXPECT_FALSE(InRange(s.d, 2147483647LL, 2147483647LL));
    }
}

TEST(PlcModel, StationsAreSeparate)
{
    PlcModel model(QList<int>() << 1 << 7);
    EXPECT_TRUE(model.hasStation(7));
    EXPECT_FALSE(model.hasStation(2));
    // A station outside the constructor's list gives a null pointer, so callers must test it or
    // ask hasStation first.
    EXPECT_EQ(model.station(2), nullptr);
    model.station(1)->setWord(Device::D, 9999, 42);
    EXPECT_EQ(model.station(1)->word(Device::D, 9999), 42);
    EXPECT_EQ(model.station(7)->word(Device::D, 9999), 0);
}

}  // namespace
