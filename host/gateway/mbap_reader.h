// The gateway's request reading, apart from the socket: bytes as they come off a connection in,
// whole Modbus TCP requests (the MBAP header and its PDU) out, however the bytes were split or
// run together. A header no client could mean (protocol id not 0, a length below 2 or over
// 254) is the end of that connection: nothing after it can be framed with confidence.
#ifndef DVPHOST_GATEWAY_MBAP_READER_H
#define DVPHOST_GATEWAY_MBAP_READER_H

#include <QByteArray>
#include <QString>
#include <cstdint>

// One request: the header's fields and the PDU (function code first).
struct MbapRequest {
    uint16_t transaction = 0;
    uint8_t unit = 0;
    QByteArray pdu;
};

// The MBAP header: transaction id, protocol id, length (unit id and PDU), unit id.
const int kMbapHeaderBytes = 7;
// The longest length field: the unit id and a PDU of at most 253 bytes.
const int kMbapMaxLength = 254;

class MbapReader {
public:
    enum class Next { Request, NeedMore, Malformed };

    // Appends bytes received. The reader holds at most one request's bytes beyond what Take
    // has consumed, plus what was fed since.
    void Feed(const QByteArray &bytes) { buffer.append(bytes); }
    // The next whole request, NeedMore while it has not all come, Malformed (with the reason)
    // for a header that cannot be a request; once Malformed, always Malformed.
    Next Take(MbapRequest *out, QString *why);
    // Bytes held that are not yet a whole request.
    int Held() const { return buffer.size(); }

private:
    QByteArray buffer;
    QString broken;  // set once the stream was found malformed
};

// The MBAP header and PDU of an answer.
QByteArray MbapFrame(uint16_t transaction, uint8_t unit, const QByteArray &pdu);

#endif
