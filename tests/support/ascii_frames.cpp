/*
 * Converts between message bytes and their ASCII frame text; the frame reader returns an empty
 * vector for malformed input, and its digit lookup marks bad characters with -1.
 */
#include "tests/support/ascii_frames.h"

namespace support {

int Nibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

QByteArray Frame(const std::vector<uint8_t> &message)
{
    static const char digits[] = "0123456789ABCDEF";
    QByteArray out;
    // The 5 characters beyond the digit pairs are the colon, two LRC digits, CR and LF.
    out.reserve(int(2 * message.size() + 5));
    out.append(':');
    uint8_t sum = 0;
    for (uint8_t b : message) {
        out.append(digits[b >> 4]).append(digits[b & 15]);
        sum = uint8_t(sum + b);
    }
    const uint8_t lrc = uint8_t(-sum);
    out.append(digits[lrc >> 4]).append(digits[lrc & 15]).append("\r\n");
    return out;
}

std::vector<uint8_t> FrameMessage(const QByteArray &frame)
{
    // At least station, function and the LRC.
    if (frame.size() < 9 || frame[0] != ':' || !frame.endsWith("\r\n") || frame.size() % 2 == 0)
        return {};
    std::vector<uint8_t> bytes;
    for (int i = 1; i + 1 < frame.size() - 2; i += 2) {
        const int hi = Nibble(frame[i]), lo = Nibble(frame[i + 1]);
        if (hi < 0 || lo < 0)
            return {};
        bytes.push_back(uint8_t(hi << 4 | lo));
    }
    uint8_t sum = 0;
    for (uint8_t b : bytes)
        sum = uint8_t(sum + b);
    // The sum includes the LRC, the negated sum of the rest, so a right frame wraps to 0: 01 + 03
    // + FC = 0x100.
    if (sum != 0)
        return {};
    bytes.pop_back();
    return bytes;
}

}  // namespace support
