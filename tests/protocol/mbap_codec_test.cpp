// The Modbus TCP framing, against python3-pymodbus's socket framer
// (tests/data/modbus_tcp_pymodbus.json, made by modbus_tcp_pymodbus.py beside it).
#include "protocol/mbap_codec.h"

#include "protocol/read_request.h"
#include "protocol/reply_check.h"
#include "protocol/write_request.h"
#include "tests/support/plc_var.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace dvp;

namespace {

struct Step {
    std::string what;
    QByteArray request;
    QByteArray reply;  // empty where the PLC stays silent
};

std::vector<Step> PymodbusSteps()
{
    QFile file(QStringLiteral(DVP_TEST_DATA_DIR "/modbus_tcp_pymodbus.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    std::vector<Step> steps;
    for (const QJsonValue &v :
         QJsonDocument::fromJson(file.readAll()).object()["steps"].toArray()) {
        const QJsonObject o = v.toObject();
        steps.push_back({o["what"].toString().toStdString(),
                         QByteArray::fromHex(o["request"].toString().toLatin1()),
                         QByteArray::fromHex(o["reply"].toString().toLatin1())});
    }
    return steps;
}

uint16_t TransactionOf(const QByteArray &wire)
{
    return uint16_t((uint8_t(wire.at(0)) << 8) | uint8_t(wire.at(1)));
}

const Step *Find(const std::vector<Step> &steps, const std::string &what)
{
    for (const Step &s : steps) {
        if (s.what == what)
            return &s;
    }
    return nullptr;
}

// Every request and reply unwraps to the bytes after the header, and wrapping that message and
// stamping its transaction number gives the frame back byte for byte.
TEST(ModbusTcpFramingTest, PymodbusFramesRoundTrip)
{
    const std::vector<Step> steps = PymodbusSteps();
    ASSERT_GE(steps.size(), 20u);
    const Framing &tcp = ModbusTcpFraming();
    for (const Step &s : steps) {
        for (const QByteArray &wire : {s.request, s.reply}) {
            if (wire.isEmpty())
                continue;
            Message message;
            ASSERT_EQ(tcp.unwrap(wire, wire.size(), message), Unwrapped::Frame) << s.what;
            EXPECT_EQ(message, wire.mid(6)) << s.what;
            QByteArray again = tcp.wrap(message);
            EXPECT_EQ(TransactionOf(again), 0) << s.what;
            tcp.stampTransaction(again, TransactionOf(wire));
            EXPECT_EQ(again.toHex(), wire.toHex()) << s.what;
            EXPECT_TRUE(tcp.sameTransaction(wire, again, again.size())) << s.what;
        }
    }
}

// The builders' requests for the jobs of those steps are pymodbus's bytes once stamped with the
// step's transaction number, and pymodbus's reply passes the check of the built frame, at the
// length the frame expects.
TEST(ModbusTcpFramingTest, BuiltRequestsAndTheirReplies)
{
    const std::vector<Step> steps = PymodbusSteps();
    using support::ReadVar;
    using support::WithDirection;
    using support::WriteVar;
    const struct {
        const char *what;
        PlcVar job;
    } cases[] = {
        {"read D0-D2", ReadVar(AreaD, 0, 3)},
        {"write D100=1234",
         WithDirection(WriteVar(AreaD, 100, 1, support::Bytes({0xD2, 0x04})), 1)},
        {"write D4096-D4097",
         WithDirection(WriteVar(AreaD, 4096, 2, support::Bytes({0xCD, 0xAB, 0x02, 0x01})), 1)},
        {"read D4096-D4097", ReadVar(AreaD, 4096, 2)},
        {"write M0 on", WithDirection(WriteVar(AreaM, 0, 1, support::Bytes({1})), 1)},
        {"read M1536-M1543", ReadVar(AreaM, 1536, 1)},
        {"read T5 value", ReadVar(AreaTWord, 5, 1)},
        {"read C200-C201 (two 32-bit counters)", ReadVar(AreaCDword, 0, 2)},
        {"read D0 on station 2", ReadVar(AreaD, 0, 1, 2)},
    };
    const Framing &tcp = ModbusTcpFraming();
    for (const auto &c : cases) {
        const Step *s = Find(steps, c.what);
        ASSERT_NE(s, nullptr) << c.what;
        Requests built;
        ASSERT_EQ(c.job.direction == 1 ? BuildWriteRequest(c.job, built, tcp)
                                       : BuildReadRequest(c.job, built, tcp),
                  1)
            << c.what;
        SendFrame frame = built.frames[0];
        tcp.stampTransaction(frame.request, TransactionOf(s->request));
        EXPECT_EQ(frame.request.toHex(), s->request.toHex()) << c.what;
        EXPECT_EQ(frame.requestLength, s->request.size()) << c.what;
        EXPECT_EQ(frame.replyLength, s->reply.size()) << c.what;
        if (c.job.direction == 0) {
            EXPECT_EQ(frame.dataStart, 9) << c.what;
            EXPECT_EQ(frame.dataChars, s->reply.size() - 9) << c.what;
        }
        const ReplyVerdict v =
            CheckReply(s->reply, s->reply.size(), frame, built.messages[0], false, tcp);
        EXPECT_EQ(int(v.reason), int(ReplyReason::Accepted)) << c.what;
    }
}

// Unwrapping the first `length` bytes: the header must say the frame's own length and protocol
// 0; the broken rows are pymodbus's "read D100" reply broken one way each.
TEST(ModbusTcpFramingTest, Unwrap)
{
    struct {
        const char *what;
        const char *wire;
        int64_t length;
        const char *message;
    } cases[] = {
        {"read reply", "00030000000501030204D2", -1, "01030204d2"},
        {"exception reply", "000400000003019002", -1, "019002"},
        {"bytes after the frame are not looked at", "000400000003019002AABB", 9, "019002"},
        {"any transaction number", "FFFF00000003019002", -1, "019002"},
        {"protocol id 1", "00030001000501030204D2", -1, nullptr},
        {"protocol id 0x0100", "00030100000501030204D2", -1, nullptr},
        {"length field one more", "00030000000601030204D2", -1, nullptr},
        {"length field one less", "00030000000401030204D2", -1, nullptr},
        {"length field high byte set", "00030000010501030204D2", -1, nullptr},
        {"last byte missing", "00030000000501030204", -1, nullptr},
        {"length past the buffer", "000400000003019002", 10, nullptr},
        {"negative length", "000400000003019002", -1000, nullptr},
        {"a header and a unit id only", "00040000000101", -1, nullptr},
        {"a header only", "000400000000", -1, nullptr},
    };
    for (const auto &c : cases) {
        const QByteArray wire = QByteArray::fromHex(c.wire);
        const int64_t length = c.length == -1 ? wire.size() : c.length;
        Message message("untouched");
        const bool ok = ModbusTcpFraming().unwrap(wire, length, message) == Unwrapped::Frame;
        EXPECT_EQ(ok, c.message != nullptr) << c.what;
        if (ok && c.message)
            EXPECT_EQ(message.toHex(), QByteArray(c.message)) << c.what;
        else
            EXPECT_EQ(message, QByteArray("untouched")) << c.what;
    }
}

TEST(ModbusTcpFramingTest, LengthsOnTheWireAreBytesAfterTheHeader)
{
    const Framing &tcp = ModbusTcpFraming();
    // A read reply of 2 data bytes: 6 header bytes + 5 message bytes, data from byte 9.
    EXPECT_EQ(tcp.wireLength(5), 11);
    EXPECT_EQ(tcp.wireOffset(3), 9);
    EXPECT_EQ(tcp.wireSpan(2), 2);
}

// The number goes into the first two bytes, high byte first, and nothing else changes; a wire
// too short for it is left alone, and too short a reply never matches.
TEST(ModbusTcpFramingTest, TransactionNumbers)
{
    const Framing &tcp = ModbusTcpFraming();
    QByteArray wire = QByteArray::fromHex("000000000006010310000003");
    tcp.stampTransaction(wire, 0xA1B2);
    EXPECT_EQ(wire.toHex(), QByteArray("a1b200000006010310000003"));
    QByteArray one("\x07", 1);
    tcp.stampTransaction(one, 0xA1B2);
    EXPECT_EQ(one, QByteArray("\x07", 1));
    const QByteArray reply = QByteArray::fromHex("A1B200000003018302");
    EXPECT_TRUE(tcp.sameTransaction(wire, reply, reply.size()));
    EXPECT_FALSE(tcp.sameTransaction(wire, QByteArray::fromHex("A1B3"), 2));
    EXPECT_FALSE(tcp.sameTransaction(wire, QByteArray::fromHex("B2A1"), 2));
    EXPECT_FALSE(tcp.sameTransaction(wire, reply, 1));
    EXPECT_FALSE(tcp.sameTransaction(wire, QByteArray::fromHex("A1"), 2));
    EXPECT_FALSE(tcp.sameTransaction(one, reply, reply.size()));
}

}  // namespace
