#include "rtu_line.h"

namespace {
const int kExceptionReplyBytes = 5;
}

qint64 CharTimeNs(int baud, int bitsPerChar)
{
    return qint64(bitsPerChar) * 1000000000 / qMax(baud, 1);
}

int RtuSilenceMs(int baud, int bitsPerChar)
{
    const qint64 ns = qMax<qint64>(CharTimeNs(baud, bitsPerChar) * 7 / 2, 1750000);
    return int((ns + 999999) / 1000000);
}

bool RtuCrcOk(const QByteArray &frame)
{
    if (frame.size() < 3)
        return false;
    quint16 crc = 0xFFFF;
    for (int i = 0; i < frame.size() - 2; ++i) {
        crc ^= quint8(frame.at(i));
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return quint8(frame.at(frame.size() - 2)) == (crc & 0xFF)
           && quint8(frame.at(frame.size() - 1)) == (crc >> 8);
}

bool RtuReplyComplete(const QByteArray &reply, int replyLength)
{
    if (reply.size() >= replyLength)
        return true;
    return reply.size() == kExceptionReplyBytes && (uint8_t(reply.at(1)) & 0x80) != 0;
}
