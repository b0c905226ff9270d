// The device memory of simulated Delta DVP stations and the Modbus address map onto it.
#pragma once

#include <QList>
#include <QMap>
#include <QVector>
#include <QtGlobal>

namespace dvpsim {

// Device kinds as the simulator stores them. Bit devices hold 0/1 bytes.
enum class Device {
    X,       // inputs X0-X377 (octal), 256
    Y,       // outputs Y0-Y377 (octal), 256
    M,       // M0-M4095
    S,       // S0-S1023
    TBit,    // timer contacts T0-T255
    CBit,    // counter contacts C0-C255
    D,       // D0-D9999
    TWord,   // timer values T0-T255
    CWord,   // 16-bit counter values C0-C199
    CDword,  // 32-bit counter values C200-C255 (index 0 = C200)
};

bool IsBitDevice(Device d);
int DeviceSize(Device d);  // number of elements
const char *DeviceName(Device d);

// One element of one device, as a Modbus address resolves to.
struct Element {
    Device device = Device::D;
    int index = 0;
};

// Which Modbus table an address is looked up in: the bit map (01/02/05/15)
// or the register map (03/06/16).
enum class Table { Bits, Registers };

// Resolves one Modbus address. Returns false when it lies outside the map.
// For Table::Bits, X is included; whether a function may touch X is the
// caller's decision (only 02 reads inputs).
bool ResolveAddress(Table table, int address, Element *out);

// The Modbus address of an element (its first one for a 32-bit counter);
// -1 when the device has no address in that table.
int ModbusAddressOf(Table table, Device device, int index);

struct StationMemory {
    QVector<quint8> x, y, m, s, tBit, cBit;
    QVector<quint16> d, tWord, cWord;
    QVector<quint32> cDword;
    StationMemory();

    // Element access; index must be checked by the caller (see InRange).
    bool bit(Device dev, int index) const;
    void setBit(Device dev, int index, bool on);
    quint16 word(Device dev, int index) const;  // TWord, CWord, D
    void setWord(Device dev, int index, quint16 v);
};

// True when [index, index + count) lies inside the device (int64 to avoid overflow).
bool InRange(Device dev, qint64 index, qint64 count);

class PlcModel {
public:
    explicit PlcModel(const QList<int> &stations = QList<int>() << 1);

    bool hasStation(int station) const { return mStations.contains(station); }
    QList<int> stations() const { return mStations.keys(); }
    StationMemory *station(int station);  // null when not modelled
    const StationMemory *station(int station) const;

private:
    QMap<int, StationMemory> mStations;
};

}  // namespace dvpsim
