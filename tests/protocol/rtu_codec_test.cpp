#include "protocol/frame_codec.h"
#include "protocol/rtu_codec.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Frames from python3-pymodbus's RTU framer (tests/data/modbus_rtu_pymodbus.json): each unwraps
// to its message, and wrapping that message gives the frame back byte for byte.
TEST(RtuFramingTest, PymodbusFramesRoundTrip)
{
    QFile file(QStringLiteral(DVP_TEST_DATA_DIR "/modbus_rtu_pymodbus.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonArray vectors =
        QJsonDocument::fromJson(file.readAll()).object()["vectors"].toArray();
    ASSERT_GE(vectors.size(), 16);
    const dvp::Framing &rtu = dvp::RtuFraming();
    for (const QJsonValue &v : vectors) {
        const QString what = v.toObject()["what"].toString();
        const QByteArray wire = QByteArray::fromHex(v.toObject()["frame"].toString().toLatin1());
        dvp::Message message;
        ASSERT_EQ(rtu.unwrap(wire, wire.size(), message), dvp::Unwrapped::Frame)
            << what.toStdString();
        EXPECT_EQ(message, wire.left(wire.size() - 2)) << what.toStdString();
        EXPECT_EQ(rtu.wrap(message), wire) << what.toStdString();
    }
}

// CRC-16 of well-known runs, and the order it goes out in.
TEST(RtuFramingTest, Crc16)
{
    struct {
        const char *hex;
        uint16_t crc;
    } cases[] = {
        {"", 0xFFFF},
        {"313233343536373839", 0x4B37},  // "123456789", the check value of CRC-16/MODBUS
        {"01031000000A", 0x0DC1},        // goes out as C1 0D
    };
    for (const auto &c : cases) {
        const QByteArray bytes = QByteArray::fromHex(c.hex);
        EXPECT_EQ(dvp::Crc16(reinterpret_cast<const uint8_t *>(bytes.constData()), bytes.size()),
                  c.crc)
            << c.hex;
    }
}

// Unwrapping the first `length` bytes; the broken rows are pymodbus frames broken one way each.
TEST(RtuFramingTest, Unwrap)
{
    struct {
        const char *what;
        const char *wire;
        int64_t length;
        const char *message;
    } cases[] = {
        {"read reply", "010304123400017F45", -1, "01030412340001"},
        {"exception reply", "018302C0F1", -1, "018302"},
        {"bytes after the frame are not looked at", "018302C0F1AABB", 5, "018302"},
        {"CRC high byte first", "018302F1C0", -1, nullptr},
        {"one data bit flipped", "010304123500017F45", -1, nullptr},
        {"last byte missing", "010304123400017F", -1, nullptr},
        {"length past the buffer", "018302C0F1", 6, nullptr},
        {"negative length", "018302C0F1", -1000, nullptr},
        {"one byte", "01", -1, nullptr},
    };
    for (const auto &c : cases) {
        const QByteArray wire = QByteArray::fromHex(c.wire);
        const int64_t length = c.length == -1 ? wire.size() : c.length;
        dvp::Message message("untouched");
        const bool ok = dvp::RtuFraming().unwrap(wire, length, message) == dvp::Unwrapped::Frame;
        EXPECT_EQ(ok, c.message != nullptr) << c.what;
        if (ok && c.message)
            EXPECT_EQ(message.toHex(), QByteArray(c.message).toLower()) << c.what;
        else
            EXPECT_EQ(message, QByteArray("untouched")) << c.what;
    }
}

TEST(RtuFramingTest, LengthsOnTheWireAreBytes)
{
    const dvp::Framing &rtu = dvp::RtuFraming();
    // A read reply of 2 data bytes: 5 message bytes + CRC, data from byte 3.
    EXPECT_EQ(rtu.wireLength(5), 7);
    EXPECT_EQ(rtu.wireOffset(3), 3);
    EXPECT_EQ(rtu.wireSpan(2), 2);
}

}  // namespace
