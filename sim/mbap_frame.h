// Modbus TCP framing as the simulated PLC reads and writes it: the MBAP header (transaction id,
// protocol id 0, length, unit id) before the PDU, no checksum. The unit id is the station byte.
#pragma once

#include <QByteArray>
#include <QString>

namespace dvpsim {

// Transaction id + unit id + PDU -> the frame, its length field counting unit id and PDU.
QByteArray BuildMbapFrame(quint16 transaction, const QByteArray &adu);

// Cuts a TCP byte stream into requests by their headers. A request split across segments
// waits for its rest; requests sent back to back come out one by one, in order. A broken
// header (protocol id not 0, a length outside 2..254 or not the one its function takes)
// leaves nothing to cut the stream by: the splitter stops there and says why, and the
// connection is to be closed.
class MbapFrameSplitter {
public:
    enum Status { Incomplete, Request, Malformed };

    void append(const QByteArray &bytes) { mBuffer.append(bytes); }
    // Next request as its transaction id and unit id + PDU.
    Status next(quint16 *transaction, QByteArray *adu);
    // What was wrong with the header, once next() said Malformed.
    QString error() const { return mError; }
    int pending() const { return mBuffer.size(); }

private:
    QByteArray mBuffer;
    QString mError;
};

}  // namespace dvpsim
