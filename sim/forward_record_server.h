// Forwarding records: a host that does not speak Modbus sends a compact binary job
// description; the simulator performs it and answers with the Modbus ASCII reply the
// PLC would give to the equivalent request.
#pragma once

#include "plc_model.h"
#include "request_handler.h"

#include <QByteArray>

namespace dvpsim {

// Decoded record. Multi-byte fields are big-endian on the wire.
struct ForwardRecord {
    quint8 clientKind = 0;
    quint8 direction = 0;  // 0 read, 1 write
    quint8 ownerNode = 0;
    quint8 station = 0;
    quint16 areaType = 0;
    qint32 address = 0;
    quint16 count = 0;
    qint32 aux1 = 0;
    qint32 aux2 = 0;
    QByteArray data;  // write records only
};

const int kForwardHeader = 21;  // bytes before the data
const int kForwardReadLength = 22;

// Sum of all bytes modulo 256.
quint8 ByteSum(const QByteArray &bytes);

// Builds the wire form of a record (used by tests and tools).
QByteArray EncodeForwardRecord(const ForwardRecord &r);

enum class RecordStatus { Ok, BadSum, Malformed };

// Decodes one whole record as cut by ForwardRecordSplitter.
RecordStatus DecodeForwardRecord(const QByteArray &raw, ForwardRecord *out);

// Cuts a byte stream into records. Byte 0 holds only the low 8 bits of the length,
// so for word-area writes the length comes from `count`; a header that cannot be a
// record start costs one byte, which resynchronises on the next plausible header.
class ForwardRecordSplitter {
public:
    void append(const QByteArray &bytes);
    bool next(QByteArray *record);
    void clear()
    {
        mBuffer.clear();
        mPos = 0;
    }
    int pending() const { return mBuffer.size() - mPos; }

    static constexpr int kMaxRecord = 4096;

private:
    // Records are cut at a moving offset: a burst costs time linear in its bytes.
    QByteArray mBuffer;
    int mPos = 0;
};

// Performs the record on the model. Returns the reply as station byte + PDU, or empty
// when the PLC would stay silent (station 0, a station not modelled, an unknown area).
QByteArray HandleForwardRecord(PlcModel &model, const ForwardRecord &r, const Limits &limits);

}  // namespace dvpsim
