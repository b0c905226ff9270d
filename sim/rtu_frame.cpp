/*
 * Adds and checks the CRC around a request or reply, and computes the silent gap between frames.
 * RtuFrameSplitter::next asks RequestLength how long the frame at the front of the buffer must be,
 * waits for that many bytes and accepts them only if the CRC matches. Otherwise it drops one byte
 * and tries again.
 */
#include "rtu_frame.h"

#include <array>

namespace dvpsim {

namespace {

std::array<quint16, 256> MakeTable()
{
    std::array<quint16, 256> t{};
    for (int i = 0; i < 256; ++i) {
        quint16 v = quint16(i);
        for (int b = 0; b < 8; ++b)
            v = (v & 1) ? quint16((v >> 1) ^ 0xA001) : quint16(v >> 1);
        t[size_t(i)] = v;
    }
    return t;
}

// Bytes of a request of this function, or 0 when it cannot be told (yet, or at all: -1).
int RequestLength(const QByteArray &b)
{
    if (b.size() < 2)
        return 0;
    switch (quint8(b.at(1))) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6: return 8;
    case 15:
    // 9 is station, function, start, quantity, count byte and CRC: 1 + 1 + 2 + 2 + 1 + 2. The
    // count sits at offset 6, hence the wait for 7 bytes.
    case 16: return b.size() < 7 ? 0 : 9 + quint8(b.at(6));
    default: return -1;
    }
}

}  // namespace

quint16 Crc16(const QByteArray &bytes)
{
    static const std::array<quint16, 256> table = MakeTable();
    quint16 crc = 0xFFFF;
    for (char c : bytes)
        crc = quint16((crc >> 8) ^ table[(crc ^ quint8(c)) & 0xFF]);
    return crc;
}

QByteArray BuildRtuFrame(const QByteArray &adu)
{
    const quint16 crc = Crc16(adu);
    QByteArray frame = adu;
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
    return frame;
}

qint64 RtuSilentIntervalUs(int baud, int bitsPerChar)
{
    if (baud <= 0)
        return 0;
    if (baud > 19200)
        return 1750;
    // 35 is 3.5 characters in tenths, which keeps the arithmetic in integers: 9600 baud at 11 bits
    // gives 385000000 / 96000, rounded up to 4011.
    const qint64 tenthBits = 35 * qint64(bitsPerChar) * 1000000;
    return (tenthBits + 10 * qint64(baud) - 1) / (10 * qint64(baud));
}

// Adds to *skipped without resetting it, so the caller must set it to 0 first.
bool RtuFrameSplitter::next(QByteArray *adu, int *skipped)
{
    for (;;) {
        const int length = RequestLength(mBuffer);
        if (length < 0) {
            mBuffer.remove(0, 1);
            ++*skipped;
            continue;
        }
        if (length == 0 || mBuffer.size() < length)
            return false;
        const QByteArray body = mBuffer.left(length - 2);
        const quint16 crc = Crc16(body);
        if (quint8(mBuffer.at(length - 2)) == (crc & 0xFF)
            && quint8(mBuffer.at(length - 1)) == (crc >> 8)) {
            *adu = body;
            mBuffer.remove(0, length);
            return true;
        }
        // Only one byte goes, since a real frame may start inside the failed candidate.
        mBuffer.remove(0, 1);
        ++*skipped;
    }
}

}  // namespace dvpsim
