/*
 * Works out how long the line must be silent between frames and where RTU requests and replies
 * end, judged from their leading bytes, and computes and checks the closing CRC-16. The functions
 * keep no state: the caller passes in everything received so far. RtuReplyBytesToTake applies the
 * end rule of RtuReplyComplete to bytes not yet appended.
 */
#include "rtu_line.h"

namespace {
const int kExceptionReplyBytes = 5;
}  // namespace

qint64 CharTimeNs(int baud, int bitsPerChar)
{
    // Widened first, since ten bits times 1000000000 overflows 32 bits; a baud of 0 counts as 1.
    return qint64(bitsPerChar) * 1000000000 / qMax(baud, 1);
}

qint64 RtuSilenceNs(int baud, int bitsPerChar)
{
    // 7 / 2 keeps 3.5 in integers: 10 bits at 9600 baud give 1041666 ns, hence 3645831 ns of
    // silence, which RtuSilenceMs rounds up to 4.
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

// The CRC-16 of each byte value: a byte costs one look-up instead of eight shifts.
struct CrcTable {
    quint16 of[256];
    constexpr CrcTable() : of()
    {
        for (int b = 0; b < 256; ++b) {
            quint16 crc = quint16(b);
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
            of[b] = crc;
        }
    }
};
constexpr CrcTable kCrc;

quint16 Crc16(const char *bytes, int length)
{
    quint16 crc = 0xFFFF;
    for (int i = 0; i < length; ++i)
        crc = quint16((crc >> 8) ^ kCrc.of[(crc ^ quint8(bytes[i])) & 0xFF]);
    return crc;
}

}  // namespace

bool RtuCrcOk(const char *frame, int size)
{
    if (size < 3)
        return false;
    const quint16 crc = Crc16(frame, size - 2);
    return quint8(frame[size - 2]) == (crc & 0xFF) && quint8(frame[size - 1]) == (crc >> 8);
}

bool RtuCrcOk(const QByteArray &frame)
{
    return RtuCrcOk(frame.constData(), frame.size());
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
    // Exactly five, so a caller that appends past the fifth byte misses this end.
    return reply.size() == kExceptionReplyBytes && (uint8_t(reply.at(1)) & 0x80) != 0;
}

int RtuReplyBytesToTake(const QByteArray &reply, const char *in, int available, int replyLength)
{
    const int have = reply.size();
    int end = replyLength;
    // An exception reply is over at five bytes: its function byte, here or in the new bytes,
    // says so.
    if (have < kExceptionReplyBytes && have + available >= 2) {
        // The function byte has index 1 in the whole reply. With one byte held, in[0] is that
        // byte: if it is 0x83, six available bytes yield only four.
        const quint8 function = quint8(have >= 2 ? reply.at(1) : in[1 - have]);
        if (function & 0x80)
            end = qMin(end, kExceptionReplyBytes);
    }
    return qBound(0, end - have, qMax(available, 0));
}

int RtuRequestLength(const char *bytes, int size)
{
    if (size < 2)
        return -1;
    switch (quint8(bytes[1])) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6: return 8;
    case 15:
    // Seven bytes up to the byte count, then the data and two CRC bytes: 4 data bytes make 13.
    case 16: return size < 7 ? -1 : 9 + quint8(bytes[6]);
    default: return 0;
    }
}

int RtuRequestLength(const QByteArray &bytes)
{
    return RtuRequestLength(bytes.constData(), bytes.size());
}

int RtuReplyFrameLength(const char *bytes, int size)
{
    if (size < 2)
        return -1;
    const quint8 function = quint8(bytes[1]);
    if (function & 0x80)
        return kExceptionReplyBytes;
    switch (function) {
    case 1:
    case 2:
    case 3:
    case 4: return size < 3 ? -1 : 5 + quint8(bytes[2]);
    case 5:
    case 6:
    case 15:
    case 16: return 8;
    }
    return 0;
}

int RtuReplyFrameLength(const QByteArray &bytes)
{
    return RtuReplyFrameLength(bytes.constData(), bytes.size());
}
