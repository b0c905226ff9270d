#include "mbap_reader.h"

namespace {

uint16_t Word(const QByteArray &b, int at)
{
    return uint16_t((uint8_t(b.at(at)) << 8) | uint8_t(b.at(at + 1)));
}

}  // namespace

MbapReader::Next MbapReader::Take(MbapRequest *out, QString *why)
{
    if (!broken.isEmpty()) {
        *why = broken;
        return Next::Malformed;
    }
    // The length field is judged as soon as it is there, before the unit id.
    if (buffer.size() < kMbapHeaderBytes - 1)
        return Next::NeedMore;
    const uint16_t protocol = Word(buffer, 2);
    const int length = Word(buffer, 4);
    if (protocol != 0)
        broken = QStringLiteral("protocol id %1, not 0 (not Modbus TCP)").arg(protocol);
    else if (length < 2 || length > kMbapMaxLength)
        broken = QStringLiteral("length %1 outside 2..%2").arg(length).arg(kMbapMaxLength);
    if (!broken.isEmpty()) {
        buffer.clear();
        *why = broken;
        return Next::Malformed;
    }
    // The length counts the unit id and the PDU; 6 bytes of the header come before it.
    const int total = 6 + length;
    if (buffer.size() < total)
        return Next::NeedMore;
    out->transaction = Word(buffer, 0);
    out->unit = uint8_t(buffer.at(6));
    out->pdu = buffer.mid(kMbapHeaderBytes, total - kMbapHeaderBytes);
    buffer.remove(0, total);
    return Next::Request;
}

QByteArray MbapFrame(uint16_t transaction, uint8_t unit, const QByteArray &pdu)
{
    QByteArray f;
    f.reserve(kMbapHeaderBytes + pdu.size());
    const int length = pdu.size() + 1;
    f.append(char(transaction >> 8)).append(char(transaction & 0xFF));
    f.append(char(0)).append(char(0));
    f.append(char(length >> 8)).append(char(length & 0xFF));
    f.append(char(unit));
    f.append(pdu);
    return f;
}
