// Checksums and hexadecimal digits the framing codecs are built with.
#ifndef DVP_FRAME_CODEC_H
#define DVP_FRAME_CODEC_H

#include <cstdint>

namespace dvp {

// Sum of the bytes as unsigned values, no wrap; the length is taken modulo 65536.
int32_t ByteSum(const uint8_t *bytes, uint16_t length);
// Two's complement of the byte sum's low byte, in 1..256 (256 is sent as "00").
int32_t Lrc(const uint8_t *bytes, uint16_t length);
// Modbus CRC-16 (reflected polynomial 0xA001, start 0xFFFF); sent low byte first.
uint16_t Crc16(const uint8_t *bytes, int64_t length);
// 0..9 -> '0'..'9', 10..15 -> 'A'..'F' (upper case); the argument is not masked.
int32_t HexDigit(int32_t value);
// Character to value: '0'..'?' -> 0..15, 'A'.. -> c - 0x37, everything below '0' and '@' -> 0.
// Lenient by design (any byte gives some value); replies are read with HexNibble instead.
int32_t HexValue(int32_t character);
// Value of a hexadecimal digit ('0'..'9', 'A'..'F', 'a'..'f'), or -1 for any other character.
int32_t HexNibble(int32_t character);

}  // namespace dvp

#endif
