// Device addresses and values as a Delta user writes them.
//
//   X17  Y0      inputs / outputs, octal numbers X0-X377, Y0-Y377
//   M1536 S20    relays M0-M4095, step relays S0-S1023
//   T5  C5       timer / counter contacts, T0-T255, C0-C255
//   TV5          timer value (16-bit), TV0-TV255
//   CV5          counter value: 16-bit for CV0-CV199, 32-bit for CV200-CV255
//   D100         data registers D0-D9999
//
// Any address may be followed by :COUNT (consecutive elements) and, in multi-station mode,
// by @STATION:  D100:4@2  is D100-D103 of station 2.
#ifndef DVPHOST_ADDRESS_SYNTAX_H
#define DVPHOST_ADDRESS_SYNTAX_H

#include "dvpdriver.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

struct VarAddress {
    int32_t areaType = AreaD;
    int32_t index = 0;     // first element index in the area (CV200 is AreaCDword element 0)
    int32_t count = 1;     // elements: bits, registers or 32-bit counters
    int32_t station = -1;  // -1: the default station
    QString text;          // as the user wrote it
};

struct WriteItem {
    VarAddress address;
    QList<int64_t> values;  // one per element, already range-checked for the area's width
};

// Parses one address. stationAllowed is false in single-station mode, where @STATION is an error.
bool ParseAddress(const QString &text, bool stationAllowed, VarAddress *out, QString *error);

// Parses ADDR=VALUE[,VALUE...]. With one value and ADDR:COUNT the value fills every element;
// otherwise the values' number sets the count (and must agree with an explicit :COUNT).
bool ParseWrite(const QString &text, bool stationAllowed, WriteItem *out, QString *error);

// Parses one value for an area: bits 0/1/on/off/true/false; 16-bit -32768..65535; 32-bit
// -2147483648..4294967295; decimal or 0x hexadecimal.
bool ParseValue(int32_t areaType, const QString &text, int64_t *value, QString *error);

// The device number text the driver converts (X/Y octal digits, CV200+ as its counter number).
QString DriverAddressText(int32_t areaType, int32_t index);
// The user's name of one element, e.g. "X17", "TV5", "CV235".
QString ElementName(int32_t areaType, int32_t index);
// Count in the unit of GetRegisterData/SetRegisterData/AddListOnceReadVar (16-bit halves for
// 32-bit counters).
int32_t TransferCount(int32_t areaType, int32_t elements);
// Bytes per element in value bytes: 1 bit, 2 register, 4 counter.
int ValueWidth(int32_t areaType);

// Value bytes (little-endian) for values of an area, and back; decoded 16-bit and 32-bit values
// are signed, as the PLC holds them.
QByteArray EncodeValues(int32_t areaType, const QList<int64_t> &values);
QList<int64_t> DecodeValues(int32_t areaType, const QByteArray &bytes, int elements);
// Value as the PLC would hold it (16-bit and 32-bit wrap to signed, bits to 0/1).
int64_t NormalizeValue(int32_t areaType, int64_t value);

#endif
