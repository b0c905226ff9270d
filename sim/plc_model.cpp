/*
 * Maps Modbus addresses to device elements and back through one constant table, and holds each
 * station's device values. A request's address goes through ResolveAddress, and the element it
 * yields indexes a StationMemory obtained from PlcModel::station. The accessors do no range check,
 * so an index must come from ResolveAddress or pass InRange first. DeviceSize, the vector sizes in
 * the StationMemory constructor and the segments must agree, or an index accepted by one runs past
 * another.
 */
#include "plc_model.h"

namespace dvpsim {

bool IsBitDevice(Device d)
{
    switch (d) {
    case Device::X:
    case Device::Y:
    case Device::M:
    case Device::S:
    case Device::TBit:
    case Device::CBit: return true;
    default: return false;
    }
}

int DeviceSize(Device d)
{
    switch (d) {
    case Device::X: return 256;
    case Device::Y: return 256;
    case Device::M: return 4096;
    case Device::S: return 1024;
    case Device::TBit: return 256;
    case Device::CBit: return 256;
    case Device::D: return 10000;
    case Device::TWord: return 256;
    case Device::CWord: return 200;
    case Device::CDword: return 56;
    }
    return 0;
}

const char *DeviceName(Device d)
{
    switch (d) {
    case Device::X: return "X";
    case Device::Y: return "Y";
    case Device::M: return "M";
    case Device::S: return "S";
    case Device::TBit: return "T contact";
    case Device::CBit: return "C contact";
    case Device::D: return "D";
    case Device::TWord: return "T value";
    case Device::CWord: return "C value";
    case Device::CDword: return "C 32-bit value";
    }
    return "?";
}

namespace {

// A run of consecutive addresses that map to consecutive elements. The two tables reuse the same
// address numbers, so `table` is part of the key: 0x0E05 is C contact 5 as a bit and C value 5 as
// a register.
struct Segment {
    Table table;
    int first;  // first Modbus address
    int count;  // number of addresses
    Device device;
    int firstIndex;  // element index at `first`
};

// The Delta DVP map. M and D are split in two address ranges each.
const Segment kSegments[] = {
    {Table::Bits, 0x0000, 1024, Device::S, 0},
    {Table::Bits, 0x0400, 256, Device::X, 0},
    {Table::Bits, 0x0500, 256, Device::Y, 0},
    {Table::Bits, 0x0600, 256, Device::TBit, 0},
    {Table::Bits, 0x0800, 1536, Device::M, 0},
    {Table::Bits, 0xB000, 2560, Device::M, 1536},
    {Table::Bits, 0x0E00, 256, Device::CBit, 0},
    {Table::Registers, 0x0600, 256, Device::TWord, 0},
    {Table::Registers, 0x0E00, 200, Device::CWord, 0},
    {Table::Registers, 0x0EC8, 56, Device::CDword, 0},
    {Table::Registers, 0x1000, 4096, Device::D, 0},
    {Table::Registers, 0x9000, 5904, Device::D, 4096},
};

}  // namespace

// Segments of one table do not overlap, so the first hit is the only one. Bit address 0xB010 gives
// M index 1536 + 16 = 1552. On failure *out keeps its previous content.
bool ResolveAddress(Table table, int address, Element *out)
{
    for (const Segment &s : kSegments) {
        if (s.table == table && address >= s.first && address < s.first + s.count) {
            out->device = s.device;
            out->index = s.firstIndex + (address - s.first);
            return true;
        }
    }
    return false;
}

// Runs the same table backwards: D 5000 misses the first D segment, which ends at 4095, and gives
// 0x9000 + 904 = 0x9388. An index outside the device also gives -1.
int ModbusAddressOf(Table table, Device device, int index)
{
    for (const Segment &s : kSegments) {
        if (s.table == table && s.device == device && index >= s.firstIndex
            && index < s.firstIndex + s.count)
            return s.first + (index - s.firstIndex);
    }
    return -1;
}

bool InRange(Device dev, qint64 index, qint64 count)
{
    return index >= 0 && count >= 0 && index + count <= DeviceSize(dev);
}

// The sized constructors zero-fill the vectors, so a new station starts with its bits off and its
// values 0.
StationMemory::StationMemory()
    : x(256), y(256), m(4096), s(1024), tBit(256), cBit(256), d(10000), tWord(256), cWord(200),
      cDword(56)
{}

bool StationMemory::bit(Device dev, int index) const
{
    switch (dev) {
    case Device::X: return x.at(index);
    case Device::Y: return y.at(index);
    case Device::M: return m.at(index);
    case Device::S: return s.at(index);
    case Device::TBit: return tBit.at(index);
    case Device::CBit: return cBit.at(index);
    default: return false;
    }
}

void StationMemory::setBit(Device dev, int index, bool on)
{
    const quint8 v = on ? 1 : 0;
    switch (dev) {
    case Device::X: x[index] = v; break;
    case Device::Y: y[index] = v; break;
    case Device::M: m[index] = v; break;
    case Device::S: s[index] = v; break;
    case Device::TBit: tBit[index] = v; break;
    case Device::CBit: cBit[index] = v; break;
    default: break;
    }
}

// 32-bit counters do not fit this return type: CDword falls into the default and reads 0, so
// callers go to cDword directly.
quint16 StationMemory::word(Device dev, int index) const
{
    switch (dev) {
    case Device::D: return d.at(index);
    case Device::TWord: return tWord.at(index);
    case Device::CWord: return cWord.at(index);
    default: return 0;
    }
}

void StationMemory::setWord(Device dev, int index, quint16 v)
{
    switch (dev) {
    case Device::D: d[index] = v; break;
    case Device::TWord: tWord[index] = v; break;
    case Device::CWord: cWord[index] = v; break;
    default: break;
    }
}

PlcModel::PlcModel(const QList<int> &stations)
{
    // A station listed twice ends up as one entry, since insert replaces the value of an existing
    // key.
    for (int st : stations)
        mStations.insert(st, StationMemory());
}

StationMemory *PlcModel::station(int station)
{
    // The result points into the map, so the model keeps ownership and must outlive its use.
    auto it = mStations.find(station);
    return it == mStations.end() ? nullptr : &it.value();
}

const StationMemory *PlcModel::station(int station) const
{
    auto it = mStations.constFind(station);
    return it == mStations.constEnd() ? nullptr : &it.value();
}

}  // namespace dvpsim
