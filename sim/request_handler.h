// Executes Modbus requests (station byte + PDU) on the PLC model, as a Delta DVP answers them.
#pragma once

#include "plc_model.h"

#include <QByteArray>

namespace dvpsim {

struct Limits {
    int maxBits = 255;       // per 01/02/15 request
    int maxRegisters = 100;  // per 03/16 request
};

enum ExceptionCode : quint8 {
    kIllegalFunction = 0x01,
    kIllegalAddress = 0x02,
    kIllegalValue = 0x03,
    kDeviceFailure = 0x04,
};

// Reply (station byte + PDU) for a request addressed to a modelled station;
// empty when the PLC stays silent: a station it does not model, station 0
// (broadcast writes are executed on every station, reads are ignored), or an
// ADU too short to carry a function code.
QByteArray HandleRequest(PlcModel &model, const QByteArray &adu, const Limits &limits);

// The reply PDU for one station's memory.
QByteArray ExecutePdu(StationMemory &mem, const QByteArray &pdu, const Limits &limits);

QByteArray ExceptionPdu(quint8 function, quint8 code);

// Packs bits least significant first, as read replies carry them.
QByteArray PackBits(const QVector<bool> &bits);

}  // namespace dvpsim
