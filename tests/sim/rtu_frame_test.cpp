// dvpsim's RTU splitter and CRC, against request frames of python3-pymodbus's RTU framer
// (tests/data/modbus_rtu_pymodbus.json).
#include "rtu_frame.h"

#include <gtest/gtest.h>

#include <QList>

namespace {

const char *const kRequests[] = {
    "0101050000103D0A",            // read coils
    "01031000000AC10D",            // read holding registers
    "0706106404D24E2E",            // write register
    "010F0800000A024D0319A9",      // write coils
    "011010000002041234ABCDC47C",  // write registers
};

TEST(SimRtuFrame, BuildsPymodbusFrames)
{
    for (const char *hex : kRequests) {
        const QByteArray frame = QByteArray::fromHex(hex);
        EXPECT_EQ(dvpsim::BuildRtuFrame(frame.left(frame.size() - 2)), frame) << hex;
    }
}

// Back to back, split in odd pieces, with noise in front and a broken frame between: every
// good request comes out once, in order.
TEST(SimRtuFrame, SplitsAStream)
{
    QByteArray stream = QByteArray::fromHex("FFFF");
    for (const char *hex : kRequests)
        stream += QByteArray::fromHex(hex);
    QByteArray broken = QByteArray::fromHex(kRequests[1]);
    broken[3] = char(broken.at(3) ^ 1);
    stream.insert(2 + 8, broken);
    dvpsim::RtuFrameSplitter splitter;
    QList<QByteArray> got;
    int skipped = 0;
    for (int at = 0; at < stream.size(); at += 3) {
        splitter.append(stream.mid(at, 3));
        QByteArray adu;
        while (splitter.next(&adu, &skipped))
            got.append(adu);
    }
    ASSERT_EQ(got.size(), 5);
    for (int i = 0; i < 5; ++i) {
        const QByteArray frame = QByteArray::fromHex(kRequests[i]);
        EXPECT_EQ(got[i], frame.left(frame.size() - 2)) << i;
    }
    EXPECT_GT(skipped, 0);
    EXPECT_EQ(splitter.pending(), 0);
}

}  // namespace

// The silence that ends a frame: 3.5 characters up to 19,200 baud, 1.75 ms fixed above it.
TEST(SimRtuFrame, SilentIntervalAtTheBaudRates)
{
    struct Row {
        int baud, bitsPerChar;
        qint64 us;
    };
    const Row rows[] = {
        {0, 11, 0},         // unpaced
        {1200, 11, 32084},  // 38.5 bits, rounded up
        {9600, 11, 4011},   {9600, 10, 3646},
        {19200, 11, 2006},  // still 3.5 characters: the fixed value is for faster lines only
        {19201, 11, 1750},  {38400, 11, 1750},
        {115200, 11, 1750},
    };
    for (const Row &r : rows)
        EXPECT_EQ(dvpsim::RtuSilentIntervalUs(r.baud, r.bitsPerChar), r.us) << r.baud;
}
