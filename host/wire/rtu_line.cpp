#include "rtu_line.h"

namespace {
const int kExceptionReplyBytes = 5;
}

qint64 CharTimeNs(int baud, int bitsPerChar)
{
    return qint64(bitsPerChar) * 1000000000 / qMax(baud, 1);
}

qint64 RtuSilenceNs(int baud, int bitsPerChar)
{
    return qMax<qint64>(CharTimeNs(baud, bitsPerChar) * 7 / 2, 1750000);
}

int RtuSilenceMs(int baud, int bitsPerChar)
{
    return int((RtuSilenceNs(baud, bitsPerChar) + 999999) / 1000000);
}

qint64 RtuQuietLeftNs(qint64 lastByteNs, qint64 nowNs, int baud, int bitsPerChar)
{
    return lastByteNs + RtuSilenceNs(baud, bitsPerChar) - nowNs;
}

namespace {

quint16 Crc16(const char *bytes, int length)
{
    quint16 crc = 0xFFFF;
    for (int i = 0; i < length; ++i) {
        crc ^= quint8(bytes[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

}  // namespace

bool RtuCrcOk(const QByteArray &frame)
{
    if (frame.size() < 3)
        return false;
    const quint16 crc = Crc16(frame.constData(), frame.size() - 2);
    return quint8(frame.at(frame.size() - 2)) == (crc & 0xFF)
           && quint8(frame.at(frame.size() - 1)) == (crc >> 8);
}

QByteArray RtuFrame(const QByteArray &message)
{
    const quint16 crc = Crc16(message.constData(), message.size());
    return message + char(crc & 0xFF) + char(crc >> 8);
}

bool RtuReplyComplete(const QByteArray &reply, int replyLength)
{
    if (reply.size() >= replyLength)
        return true;
    return reply.size() == kExceptionReplyBytes && (uint8_t(reply.at(1)) & 0x80) != 0;
}

int RtuReplyFrameLength(const QByteArray &bytes)
{
    if (bytes.size() < 2)
        return -1;
    const quint8 function = quint8(bytes.at(1));
    if (function & 0x80)
        return kExceptionReplyBytes;
    switch (function) {
    case 1:
    case 2:
    case 3:
    case 4: return bytes.size() < 3 ? -1 : 5 + quint8(bytes.at(2));
    case 5:
    case 6:
    case 15:
    case 16: return 8;
    }
    return 0;
}
