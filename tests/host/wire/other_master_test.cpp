#include "wire/other_master.h"

#include "wire/rtu_line.h"

#include <gtest/gtest.h>

namespace {

QByteArray Ascii(const QByteArray &message)
{
    quint8 sum = 0;
    for (const char b : message)
        sum = quint8(sum + quint8(b));
    return ':' + (message + char(quint8(-sum))).toHex().toUpper() + "\r\n";
}

QByteArray Rtu(const QByteArray &message)
{
    quint16 crc = 0xFFFF;
    for (const char b : message) {
        crc ^= quint8(b);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return message + char(crc & 0xFF) + char(crc >> 8);
}

// Messages as a DVP line carries them, each a request or a reply by its shape alone, or either
// (a write of one element is answered by its echo).
struct FrameCase {
    const char *message;  // hex: station, function, data
    FrameRole role;
    int station, function, address, quantity;
};

const FrameCase kFrames[] = {
    {"031110000001", FrameRole::NotAFrame, 3, 0x11, -1, -1},  // a function a DVP has not
    {"010310000001", FrameRole::Request, 1, 3, 0x1000, 1},      // D0, one register
    {"0103020007", FrameRole::Reply, 1, 3, -1, -1},             // ... its reply
    {"030410640064", FrameRole::Request, 3, 4, 0x1064, 100},    // 100 registers
    {"0101050000000000", FrameRole::Reply, 1, 1, -1, -1},       // a bit read's five bytes
    {"010205000008", FrameRole::Request, 1, 2, 0x0500, 8},      // X0:8
    {"010103112233", FrameRole::Either, 1, 1, 0x0311, 0x2233},  // three bytes, or a request
    {"010605000001", FrameRole::Either, 1, 6, 0x0500, 1},       // a write and its echo
    {"01050500FF00", FrameRole::Either, 1, 5, 0x0500, 1},
    {"011010000002040001000A", FrameRole::Request, 1, 16, 0x1000, 2},
    {"011010000002", FrameRole::Reply, 1, 16, -1, -1},
    {"010F05000010020F00", FrameRole::Request, 1, 15, 0x0500, 16},
    {"018302", FrameRole::Reply, 1, 0x83, -1, -1},  // an exception
    {"01831002", FrameRole::NotAFrame, 1, 0x83, -1, -1},
    {"0103040001", FrameRole::NotAFrame, 1, 3, -1, -1},  // a byte count the frame does not hold
    {"0110100000020400", FrameRole::NotAFrame, 1, 16, -1, -1},
};

TEST(OtherMaster, FramesAreRequestsOrRepliesByTheirShapeInAsciiAndRtu)
{
    for (const FrameCase &c : kFrames) {
        const QByteArray message = QByteArray::fromHex(c.message);
        const FrameRole want = c.role;
        for (const bool rtu : {false, true}) {
            const QByteArray frame = rtu ? Rtu(message) : Ascii(message);
            const HeardFrame f = ClassifyFrame(frame, rtu);
            const std::string what = std::string(c.message) + (rtu ? " rtu" : " ascii");
            EXPECT_EQ(int(f.role), int(want)) << what;
            if (rtu) {
                // The shape alone, whatever the CRC: a reply of its own station only.
                QByteArray unchecked = frame;
                unchecked[unchecked.size() - 1] = char(unchecked.at(unchecked.size() - 1) ^ 1);
                for (const QByteArray &b : {frame, unchecked}) {
                    EXPECT_EQ(RtuReplyShapeOf(b, c.station), want == FrameRole::Reply) << what;
                    EXPECT_FALSE(RtuReplyShapeOf(b, c.station + 1)) << what;
                }
            }
            if (want == FrameRole::NotAFrame)
                continue;
            EXPECT_EQ(f.station, c.station) << what;
            EXPECT_EQ(f.function, c.function) << what;
            EXPECT_EQ(f.address, c.address) << what;
            EXPECT_EQ(f.quantity, c.quantity) << what;
            EXPECT_EQ(f.message, message) << what;
            // A checksum that fails makes it no frame at all.
            QByteArray broken = frame;
            broken[rtu ? broken.size() - 1 : broken.size() - 3] =
                rtu ? char(broken.at(broken.size() - 1) ^ 1) : (broken.endsWith("0\r\n") ? '1' : '0');
            EXPECT_EQ(int(ClassifyFrame(broken, rtu).role), int(FrameRole::NotAFrame)) << what;
        }
    }
}

TEST(OtherMaster, FramesAreSplitOffAStreamOfBoth)
{
    const QByteArray request = QByteArray::fromHex("030310000001");
    const QByteArray reply = QByteArray::fromHex("0303020007");
    for (const bool rtu : {false, true}) {
        auto frame = [&](const QByteArray &m) { return rtu ? Rtu(m) : Ascii(m); };
        QByteArray tail = frame(request);
        tail.chop(3);
        QByteArray bytes = frame(request) + (rtu ? "" : "\x7f") + frame(reply) + tail;
        const QList<HeardFrame> got = TakeFrames(&bytes, rtu);
        ASSERT_EQ(got.size(), 2) << rtu;
        EXPECT_EQ(int(got.at(0).role), int(FrameRole::Request));
        EXPECT_EQ(int(got.at(1).role), int(FrameRole::Reply));
        EXPECT_EQ(got.at(1).station, 3);
        EXPECT_EQ(bytes, tail) << "the unfinished frame waits for the rest";
    }
    // An ASCII frame whose LRC fails still names its station, as a garbled late reply.
    QByteArray bad = ":0103020008F0\r\n";
    const QList<HeardFrame> got = TakeFrames(&bad, false);
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(int(got.first().role), int(FrameRole::NotAFrame));
    EXPECT_EQ(got.first().station, 1);
}

HeardFrame Heard(const char *hex)
{
    return ClassifyMessage(QByteArray::fromHex(hex));
}

TEST(OtherMaster, ARequestAnsweredByItsStationIsSaidOnceAndCounted)
{
    OtherMasters others;
    others.Sent(1, QByteArray::fromHex("010310000002"));
    // A reply nobody else asked for may be dvphost's own late one.
    EXPECT_FALSE(others.Heard(Heard("0103040001000A")));
    // dvphost's own request heard back (an adapter's echo) is dropped, and no other master.
    EXPECT_TRUE(others.Foreign(Heard("010310000002"), 1, QByteArray::fromHex("010310000002")));
    EXPECT_TRUE(others.Heard(Heard("010310000002")));
    EXPECT_TRUE(others.RequestsHeard().isEmpty());
    EXPECT_TRUE(others.Heard(Heard("030310000001")));
    EXPECT_TRUE(others.TakeNotes().isEmpty()) << "not sure until the station answers";
    EXPECT_TRUE(others.Foreign(Heard("0303020007"), 1, QByteArray::fromHex("010310000002")));
    EXPECT_TRUE(others.Heard(Heard("0303020007")));
    const QStringList notes = others.TakeNotes();
    ASSERT_EQ(notes.size(), 1);
    EXPECT_TRUE(notes.first().startsWith(QStringLiteral(
        "another master is polling station 3 on this line (function 03, address 0x1000, "
        "quantity 1)")))
        << notes.first().toStdString();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(others.Heard(Heard("030310000001")));
        EXPECT_TRUE(others.Heard(Heard("0303020007")));
    }
    EXPECT_TRUE(others.TakeNotes().isEmpty()) << "said once";
    EXPECT_EQ(others.RequestsHeard(), (QMap<int, qint64>{{3, 4}}));
    // Once answered, the station's next reply is no stranger's.
    EXPECT_FALSE(others.Foreign(Heard("0303020007"), 1, QByteArray::fromHex("010310000002")));
}

TEST(OtherMaster, AWriteEchoIsDvphostsOwnWhenItMatchesWhatWasSent)
{
    const QByteArray asked = QByteArray::fromHex("010610000005");
    OtherMasters others;
    others.Sent(1, asked);
    // In the window: the echo asked for is the reply; another write of the same station is not.
    EXPECT_FALSE(others.Foreign(Heard("010610000005"), 1, asked));
    EXPECT_TRUE(others.Foreign(Heard("010610000009"), 1, asked));
    EXPECT_TRUE(others.Foreign(Heard("030310000001"), 1, asked));
    // A bit read's reply of three bytes is the reply asked for, though it could be a request.
    EXPECT_FALSE(others.Foreign(Heard("010103112233"), 1, QByteArray::fromHex("010105000018")));
    // Between requests: the own echo is a late reply; another master's write comes as twins.
    EXPECT_FALSE(others.Heard(Heard("010610000005")));
    EXPECT_TRUE(others.Heard(Heard("020610000007")));
    EXPECT_TRUE(others.Heard(Heard("020610000007")));
    EXPECT_EQ(others.TakeNotes().size(), 1);
    EXPECT_EQ(others.RequestsHeard().value(2), 1);
}

TEST(OtherMaster, RtuFramesEndWhereAForeignOneIsWhole)
{
    OtherMasters others;
    const QByteArray asked = QByteArray::fromHex("010310000002");
    others.Sent(1, asked);
    const QByteArray request = Rtu(QByteArray::fromHex("030310000001"));
    EXPECT_FALSE(others.WholeForeignRtuFrame(request.left(7), 1, asked));
    EXPECT_TRUE(others.WholeForeignRtuFrame(request, 1, asked));
    // The reply asked for is no foreign frame.
    EXPECT_FALSE(others.WholeForeignRtuFrame(Rtu(QByteArray::fromHex("0103040001000A")), 1, asked));
}

// Taking bytes in steps, with what follows in hand, never steps over a length where a whole
// frame could end: each is looked at as when the bytes came one at a time.
TEST(OtherMaster, RtuStepsStopAtEveryLengthAFrameCouldEndAt)
{
    const QByteArray streams[] = {
        Rtu(QByteArray::fromHex("01030400010002")),  // a reply
        Rtu(QByteArray::fromHex("030310000001")) + Rtu(QByteArray::fromHex("0103020007")),
        Rtu(QByteArray::fromHex("011010000002040001000A")),                // a write of two
        Rtu(QByteArray::fromHex("018302")) + QByteArray::fromHex("0102"),  // an exception
        Rtu(QByteArray::fromHex("0101050000000000")),                      // Either lengths
        QByteArray::fromHex("01FF0203040506070809"),                       // no known function
    };
    OtherMasters others;
    for (const QByteArray &stream : streams) {
        for (int n = 0; n < stream.size(); ++n) {
            const int step = others.RtuBytesBeforeLook(stream.left(n), stream.constData() + n,
                                                       stream.size() - n);
            ASSERT_GE(step, 1);
            for (int k = n + 1; k <= stream.size() && k - n < step; ++k) {
                const QByteArray prefix = stream.left(k);
                EXPECT_NE(k, RtuRequestLength(prefix)) << stream.toHex().constData() << " " << n;
                EXPECT_NE(k, RtuReplyFrameLength(prefix)) << stream.toHex().constData() << " " << n;
            }
        }
    }
}

}  // namespace
