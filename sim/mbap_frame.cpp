#include "mbap_frame.h"

namespace dvpsim {

namespace {

const int kHeaderBytes = 6;  // transaction id, protocol id, length; the unit id is counted
const int kMaxLength = 254;  // unit id + the longest PDU (253 bytes)

quint16 Word(const QByteArray &b, int at)
{
    return quint16(quint8(b.at(at)) << 8 | quint8(b.at(at + 1)));
}

// Bytes of a request PDU of this function (15 and 16 by their byte count, which a PDU too short
// to hold one cannot match); -1 for a function the PLC does not know, which it answers with an
// exception whatever its length.
int RequestPduLength(const QByteArray &pdu)
{
    switch (quint8(pdu.at(0))) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6: return 5;
    case 15:
    case 16: return 6 + (pdu.size() < 6 ? 0 : quint8(pdu.at(5)));
    default: return -1;
    }
}

}  // namespace

QByteArray BuildMbapFrame(quint16 transaction, const QByteArray &adu)
{
    QByteArray frame;
    frame.reserve(kHeaderBytes + adu.size());
    frame.append(char(transaction >> 8));
    frame.append(char(transaction & 0xFF));
    frame.append('\0');
    frame.append('\0');
    frame.append(char(adu.size() >> 8));
    frame.append(char(adu.size() & 0xFF));
    frame.append(adu);
    return frame;
}

MbapFrameSplitter::Status MbapFrameSplitter::next(quint16 *transaction, QByteArray *adu)
{
    if (!mError.isEmpty())
        return Malformed;
    if (mBuffer.size() < kHeaderBytes)
        return Incomplete;
    const quint16 protocol = Word(mBuffer, 2);
    const int length = Word(mBuffer, 4);
    if (protocol != 0)
        mError = QStringLiteral("protocol id %1, not 0").arg(protocol);
    else if (length < 2 || length > kMaxLength)
        mError = QStringLiteral("length %1, not 2 to %2").arg(length).arg(kMaxLength);
    if (!mError.isEmpty())
        return Malformed;
    if (mBuffer.size() < kHeaderBytes + length)
        return Incomplete;
    const QByteArray body = mBuffer.mid(kHeaderBytes, length);
    const int want = RequestPduLength(body.mid(1));
    if (want >= 0 && want != length - 1) {
        mError = QStringLiteral("length %1 for function %2, which takes %3")
                     .arg(length)
                     .arg(quint8(body.at(1)))
                     .arg(want + 1);
        return Malformed;
    }
    *transaction = Word(mBuffer, 0);
    *adu = body;
    mBuffer.remove(0, kHeaderBytes + length);
    return Request;
}

}  // namespace dvpsim
