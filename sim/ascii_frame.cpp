#include "ascii_frame.h"

namespace dvpsim {

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

const char kHex[] = "0123456789ABCDEF";

void AppendHex(QByteArray *out, quint8 b)
{
    out->append(kHex[b >> 4]);
    out->append(kHex[b & 0x0F]);
}

} // namespace

quint8 Lrc(const QByteArray &bytes)
{
    quint8 sum = 0;
    for (char c : bytes)
        sum = quint8(sum + quint8(c));
    // A sum of 0 gives 256, sent as "00".
    return quint8(-sum);
}

QByteArray BuildAsciiFrame(const QByteArray &adu)
{
    QByteArray out;
    out.reserve(1 + 2 * adu.size() + 4);
    out.append(':');
    for (char c : adu)
        AppendHex(&out, quint8(c));
    AppendHex(&out, Lrc(adu));
    out.append("\r\n");
    return out;
}

FrameStatus ParseAsciiFrame(const QByteArray &frame, QByteArray *adu)
{
    const int n = frame.size();
    // ':' + at least station, function, LRC + CR LF.
    if (n < 1 + 6 + 2 || frame.at(0) != ':' || frame.at(n - 2) != '\r' || frame.at(n - 1) != '\n')
        return FrameStatus::Malformed;
    const int hexChars = n - 3;
    if (hexChars % 2 != 0)
        return FrameStatus::Malformed;
    QByteArray bytes;
    bytes.reserve(hexChars / 2);
    for (int i = 1; i < n - 2; i += 2) {
        const int hi = HexValue(frame.at(i));
        const int lo = HexValue(frame.at(i + 1));
        if (hi < 0 || lo < 0)
            return FrameStatus::Malformed;
        bytes.append(char(hi * 16 + lo));
    }
    const quint8 lrc = quint8(bytes.at(bytes.size() - 1));
    bytes.chop(1);
    if (Lrc(bytes) != lrc)
        return FrameStatus::BadLrc;
    *adu = bytes;
    return FrameStatus::Ok;
}

void AsciiFrameSplitter::append(const QByteArray &bytes)
{
    mBuffer.append(bytes);
}

bool AsciiFrameSplitter::next(QByteArray *frame)
{
    for (;;) {
        const int start = mBuffer.indexOf(':');
        if (start < 0) {
            mBuffer.clear();
            return false;
        }
        if (start > 0)
            mBuffer.remove(0, start);
        const int restart = mBuffer.indexOf(':', 1);
        const int end = mBuffer.indexOf('\n', 1);
        if (restart > 0 && (end < 0 || restart < end)) {
            // A new frame begins before this one ended: the first was cut short.
            mBuffer.remove(0, restart);
            continue;
        }
        if (end < 0) {
            if (mBuffer.size() > kMaxFrame)
                mBuffer.clear();
            return false;
        }
        *frame = mBuffer.left(end + 1);
        mBuffer.remove(0, end + 1);
        return true;
    }
}

} // namespace dvpsim
