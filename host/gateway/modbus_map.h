// The DVP's own Modbus addresses, as the PLC maps them, and the gateway's reading of a request
// PDU against them: which area, elements and values it names, or the exception a Modbus server
// answers. Pure functions, for unit tests and the fuzz target.
//
//   coils and inputs (01 02 05 15)        registers (03 04 06 16)
//   S0-S1023      0x0000-0x03FF           TV0-TV255     0x0600-0x06FF
//   X0-X377       0x0400-0x04FF (read)    CV0-CV199     0x0E00-0x0EC7
//   Y0-Y377       0x0500-0x05FF           CV200-CV255   0x0EC8-0x0EFF (32 bits each)
//   T0-T255       0x0600-0x06FF           D0-D4095      0x1000-0x1FFF
//   M0-M1535      0x0800-0x0DFF           D4096-D9999   0x9000-0xA70F
//   C0-C255       0x0E00-0x0EFF
//   M1536-M4095   0xB000-0xB9FF
//
// A request stays within one of these ranges. 04 reads the registers as 03 does (the DVP has
// no input registers of its own). The 32-bit counters answer as the PLC does: a
// read's quantity counts counters and each comes as 4 bytes, high word first; a write (16)
// counts registers, two per counter.
#ifndef DVPHOST_GATEWAY_MODBUS_MAP_H
#define DVPHOST_GATEWAY_MODBUS_MAP_H

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <cstdint>

struct Tracked;

// Modbus exception codes the gateway answers.
enum ModbusException : uint8_t {
    ExIllegalFunction = 0x01,
    ExIllegalAddress = 0x02,
    ExIllegalValue = 0x03,
    ExDeviceFailure = 0x04,
    ExBusy = 0x06,
    ExPathUnavailable = 0x0A,
    ExTargetSilent = 0x0B,
};

// One range of consecutive Modbus addresses of one area.
struct ModbusRange {
    int32_t areaType;
    bool bits;           // the coil space (01 02 05 15), else the register space
    uint16_t start;      // Modbus address of its first element
    int32_t firstIndex;  // the area's element at start
    int32_t elements;
};
// Every range, coils first.
const QList<ModbusRange> &ModbusRanges();
// The range holding the address in that space; nullptr when none does.
const ModbusRange *FindRange(bool bits, uint16_t address);

enum class RequestKind { ReadBits, ReadRegisters, WriteBits, WriteRegisters };

// What a request PDU asks for, once read.
struct GatewayRequest {
    enum class Verdict {
        Ok,
        Exception,  // answer `exception`
        Mismatch,   // the PDU's length is not the one its function has: close the connection
    };
    Verdict verdict = Verdict::Ok;
    uint8_t function = 0;
    uint8_t exception = 0;
    RequestKind kind = RequestKind::ReadRegisters;
    int32_t areaType = 0;
    int32_t index = 0;      // first element of the area
    int32_t count = 0;      // elements: bits, registers or 32-bit counters
    QList<int64_t> values;  // for writes, one per element, as the PLC holds them
};

// Reads a request PDU (function code first). Writes are read like any request: whether they
// are allowed is the server's choice.
GatewayRequest ReadRequestPdu(const QByteArray &pdu);

// The answers.
QByteArray ExceptionPdu(uint8_t function, uint8_t code);
// A read's answer from the elements (bits 0/1; registers; 32-bit counters).
QByteArray ReadAnswerPdu(const GatewayRequest &r, const QList<int64_t> &elements);
// A write's answer: its function, address and quantity (05, 06: address and value).
QByteArray WriteAnswerPdu(const QByteArray &requestPdu);

// The exception a job that did not end well is answered with: the PLC's own code when it
// answered one (plcException, -1 when none), 0x0B when nothing answered or the line is gone,
// 0x06 when the driver had no room, 0x04 for any other failure.
uint8_t ExceptionOf(const Tracked &t, int plcException);

// --unit-map U=S,...: units 1..255 to stations 1..255; false with the reason.
bool ParseUnitMap(const QString &text, QMap<int, int> *out, QString *error);

#endif
