// The RTU slave's request reading, apart from the port: bytes as they come off the line in,
// whole Modbus RTU requests addressed to us out. A request of a known function ends at the
// length its function gives (01-06: 8 bytes; 15 16: 9 + their byte count), so that a
// pseudo-terminal or a USB adapter that delivers in bursts frames the same as a real line; any
// other ends at the line's silence. A frame whose CRC fails is noise (or another baud rate):
// dropped with whatever is held, as a slave does, and the next frame starts after the silence.
#ifndef DVPHOST_GATEWAY_RTU_REQUEST_READER_H
#define DVPHOST_GATEWAY_RTU_REQUEST_READER_H

#include "mbap_reader.h"
#include "wire/rtu_line.h"

#include <QByteArray>

// The longest RTU frame: station, PDU of at most 253 bytes, CRC.
const int kRtuMaxFrame = 256;

class RtuRequestReader {
public:
    // Appends bytes received, at most kRtuMaxFrame at a time with Take between; more than two
    // frames' worth held is noise and is dropped.
    void Feed(const QByteArray &bytes);
    // The next whole request of a known length (its unit and PDU, CRC checked); false when
    // none is there yet.
    bool Take(MbapRequest *out);
    // The line went quiet: what is held is one whole frame or nothing of worth; true with the
    // request when it is a frame with a good CRC. Nothing is held afterwards.
    bool Silence(MbapRequest *out);
    // Bytes held that are not yet a whole request.
    int Held() const { return buffer.size(); }
    // Only the line's silence can end what is held: noise, or a frame of no known length.
    bool WaitsForSilence() const { return noise || RtuRequestLength(buffer) == 0; }
    // Bytes dropped as noise since the last sound request.
    qint64 Dropped() const { return dropped; }

private:
    void Drop();

    QByteArray buffer;
    bool noise = false;  // a frame failed: the rest is dropped until the line goes quiet
    qint64 dropped = 0;
};

#endif
