#include "protocol/frame_codec.h"

namespace dvp {

int32_t ByteSum(const uint8_t *bytes, uint16_t length)
{
    int32_t sum = 0;
    for (uint16_t i = 0; i < length; ++i)
        sum += bytes[i];
    return sum;
}

int32_t Lrc(const uint8_t *bytes, uint16_t length)
{
    // 1..256: a zero low byte gives 256, whose low 8 bits ("00") are what goes on the wire.
    return (~ByteSum(bytes, length) & 0xFF) + 1;
}

namespace {
// The CRC of each byte value, so that a byte costs one look-up instead of eight shifts.
struct CrcTable {
    uint16_t of[256];
    constexpr CrcTable() : of()
    {
        for (int b = 0; b < 256; ++b) {
            uint16_t crc = uint16_t(b);
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
            of[b] = crc;
        }
    }
};
constexpr CrcTable kCrc;
}  // namespace

uint16_t Crc16(const uint8_t *bytes, int64_t length)
{
    uint16_t crc = 0xFFFF;
    for (int64_t i = 0; i < length; ++i)
        crc = uint16_t((crc >> 8) ^ kCrc.of[(crc ^ bytes[i]) & 0xFF]);
    return crc;
}

int32_t HexDigit(int32_t value)
{
    return value <= 9 ? value + 0x30 : value + 0x37;
}

int32_t HexValue(int32_t character)
{
    if (character <= 0x2F)
        return 0;
    if (character <= 0x3F)
        return character - 0x30;
    if (character == 0x40)
        return 0;
    return character - 0x37;
}

int32_t HexNibble(int32_t character)
{
    if (character >= '0' && character <= '9')
        return character - '0';
    if (character >= 'A' && character <= 'F')
        return character - 'A' + 10;
    if (character >= 'a' && character <= 'f')
        return character - 'a' + 10;
    return -1;
}

}  // namespace dvp
