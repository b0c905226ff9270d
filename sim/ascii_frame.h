// Modbus ASCII framing as the simulated PLC reads and writes it:
// ':' + hex pairs (station, PDU, LRC) + CR LF.
#pragma once

#include <QByteArray>

namespace dvpsim {

// LRC over station and PDU bytes: two's complement of their 8-bit sum.
quint8 Lrc(const QByteArray &bytes);

// Station byte + PDU -> ":..LRC\r\n" with upper-case hex digits.
QByteArray BuildAsciiFrame(const QByteArray &adu);

enum class FrameStatus { Ok, BadLrc, Malformed };

// Decodes one frame from ':' through "\r\n" into station byte + PDU (LRC stripped).
// Hex digits may be either case.
FrameStatus ParseAsciiFrame(const QByteArray &frame, QByteArray *adu);

// Cuts a byte stream into candidate frames. Bytes before a ':' are noise; a ':'
// inside an unfinished frame starts over, since a real PLC resynchronises on it.
class AsciiFrameSplitter {
public:
    void append(const QByteArray &bytes);
    // Next candidate ":...\n" (not yet checked), or false when none is complete.
    bool next(QByteArray *frame);
    void clear()
    {
        mBuffer.clear();
        mPos = 0;
    }
    int pending() const { return mBuffer.size() - mPos; }

    // Longest ASCII frame: ':' + 2 * (1 + 253 + 1) + CR LF is 513; anything longer is noise.
    static constexpr int kMaxFrame = 513;

private:
    // Frames are cut at a moving offset, and the consumed front is dropped only now and then,
    // so a burst costs time linear in its bytes.
    void compact();

    QByteArray mBuffer;
    int mPos = 0;
};

}  // namespace dvpsim
