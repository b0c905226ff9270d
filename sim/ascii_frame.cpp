#include "ascii_frame.h"

#include <cstring>

namespace dvpsim {

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

const char kHex[] = "0123456789ABCDEF";

void AppendHex(QByteArray *out, quint8 b)
{
    out->append(kHex[b >> 4]);
    out->append(kHex[b & 0x0F]);
}

}  // namespace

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
    compact();
    mBuffer.append(bytes);
}

void AsciiFrameSplitter::compact()
{
    if (mPos == 0)
        return;
    if (mPos >= mBuffer.size())
        mBuffer.clear();
    else
        mBuffer.remove(0, mPos);
    mPos = 0;
}

bool AsciiFrameSplitter::next(QByteArray *frame)
{
    const char *data = mBuffer.constData();
    const int size = mBuffer.size();
    for (;;) {
        const int start = mBuffer.indexOf(':', mPos);
        if (start < 0) {
            clear();
            return false;
        }
        mPos = start;
        const int end = mBuffer.indexOf('\n', mPos + 1);
        // A new frame that begins before this one ended means the first was cut short; only
        // the bytes up to the end are searched, so every byte is looked at a bounded number
        // of times.
        const int limit = end < 0 ? size : end;
        const void *colon = std::memchr(data + mPos + 1, ':', size_t(limit - mPos - 1));
        if (colon) {
            mPos = int(static_cast<const char *>(colon) - data);
            continue;
        }
        if (end < 0) {
            if (size - mPos > kMaxFrame)
                clear();
            return false;
        }
        *frame = mBuffer.mid(mPos, end + 1 - mPos);
        mPos = end + 1;
        return true;
    }
}

}  // namespace dvpsim
