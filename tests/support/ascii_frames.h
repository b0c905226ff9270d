// Modbus ASCII frames made and read on the tests' side, with their own hexadecimal digits and
// LRC, so that the driver's codec is checked against code it does not share.
#ifndef DVP_TESTS_ASCII_FRAMES_H
#define DVP_TESTS_ASCII_FRAMES_H

#include <QByteArray>
#include <cstdint>
#include <vector>

namespace support {

// Value of an upper-case hexadecimal digit, -1 for any other character.
int Nibble(char c);
// ':' + two upper-case digits per byte + LRC + CR LF.
QByteArray Frame(const std::vector<uint8_t> &message);
// The message of a frame: empty when it is not ':', upper-case digit pairs, a right LRC and
// CR LF.
std::vector<uint8_t> FrameMessage(const QByteArray &frame);

}  // namespace support

#endif
