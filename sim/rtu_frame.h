// Modbus RTU framing as the simulated PLC reads and writes it: station byte + PDU + CRC-16,
// low byte first. RTU has no start or end mark, so a request's length comes from its function.
#pragma once

#include <QByteArray>

namespace dvpsim {

// CRC-16 of Modbus (polynomial 0x8005 reflected, start 0xFFFF), table-driven.
quint16 Crc16(const QByteArray &bytes);

// Station byte + PDU -> the same bytes with the CRC appended.
QByteArray BuildRtuFrame(const QByteArray &adu);

// Microseconds of silence that end an RTU frame at `baud`: 3.5 characters of `bitsPerChar`
// (rounded up), and the serial-line standard's fixed 1.75 ms above 19,200 baud. 0 for an unpaced
// line (baud 0).
qint64 RtuSilentIntervalUs(int baud, int bitsPerChar = 11);

// Cuts a byte stream into requests by the lengths of their functions (01-06: 8 bytes, 15/16:
// 9 + byte count). A candidate whose CRC fails, or whose function it does not know, loses its
// first byte, so the splitter finds the next frame in noise (the session also drops what is
// left half-received after a pause).
class RtuFrameSplitter {
public:
    void append(const QByteArray &bytes) { mBuffer.append(bytes); }
    // Next request with a good CRC, as station byte + PDU (CRC stripped); false when none is
    // complete. *skipped counts bytes thrown away as noise.
    bool next(QByteArray *adu, int *skipped);
    void clear() { mBuffer.clear(); }
    int pending() const { return mBuffer.size(); }

private:
    QByteArray mBuffer;
};

}  // namespace dvpsim
