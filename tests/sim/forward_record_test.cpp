// Forwarding records in, Modbus ASCII replies out.
#include "ascii_frame.h"
#include "forward_record_server.h"

#include <gtest/gtest.h>

using namespace dvpsim;

namespace {

// Builds a record field by field, big-endian, independently of the simulator's encoder.
QByteArray Record(int direction, int station, int area, qint64 address, int count,
                  const QByteArray &data = {}, int clientKind = 2, int ownerNode = 1)
{
    QByteArray r;
    r.append(char((22 + data.size()) & 0xFF));
    r.append(char(clientKind));
    r.append(char(direction));
    r.append(char(ownerNode));
    r.append(char(station));
    r.append(char(area >> 8)).append(char(area & 0xFF));
    for (int s = 24; s >= 0; s -= 8)
        r.append(char((address >> s) & 0xFF));
    r.append(char(count >> 8)).append(char(count & 0xFF));
    r.append(QByteArray(8, '\0'));  // aux1, aux2
    r.append(data);
    quint8 sum = 0;
    for (char c : r)
        sum = quint8(sum + quint8(c));
    r.append(char(sum));
    return r;
}

// Splits, decodes and serves a byte stream; returns the reply frames without CR LF.
QStringList Serve(PlcModel &model, const QByteArray &stream, const Limits &limits = Limits())
{
    ForwardRecordSplitter splitter;
    splitter.append(stream);
    QStringList out;
    QByteArray raw;
    while (splitter.next(&raw)) {
        ForwardRecord r;
        if (DecodeForwardRecord(raw, &r) != RecordStatus::Ok) {
            out << QStringLiteral("<rejected>");
            continue;
        }
        const QByteArray reply = HandleForwardRecord(model, r, limits);
        out << (reply.isEmpty() ? QString()
                                : QString::fromLatin1(BuildAsciiFrame(reply).chopped(2)));
    }
    return out;
}

// The driver's own worked example of a read record (D100, 10 registers, station 1).
const char kReadD100x10[] = "16020001010006000000640"
                            "00A00000000000000008E";

TEST(ForwardRecord, EncodesTheWorkedExample)
{
    ForwardRecord r;
    r.clientKind = 2;
    r.ownerNode = 1;
    r.station = 1;
    r.areaType = 6;
    r.address = 100;
    r.count = 10;
    EXPECT_EQ(EncodeForwardRecord(r).toHex().toUpper(), QByteArray(kReadD100x10));
    EXPECT_EQ(Record(0, 1, 6, 100, 10), QByteArray::fromHex(kReadD100x10));
}

class ForwardTest : public ::testing::Test {
protected:
    ForwardTest() : model(QList<int>() << 1 << 2)
    {
        model.station(1)->d[100] = 1234;
        model.station(1)->x[0] = model.station(1)->x[7] = 1;
        model.station(1)->m[1536] = 1;
    }
    PlcModel model;
};

struct Row {
    const char *what;
    QByteArray record;
    const char *reply;
};

TEST_F(ForwardTest, RecordsGetTheEquivalentModbusReply)
{
    const Row rows[] = {
        {"read D100 x10", QByteArray::fromHex(kReadD100x10),
         ":01031404D200000000000000000000000000000000000012"},
        {"read X0..X7 answers as 02", Record(0, 1, 0, 0, 1), ":010201817B"},
        {"read M1530..M1537 across the two M ranges", Record(0, 1, 2, 1530, 1), ":01010140BD"},
        {"write D100=1234 answers as 06", Record(1, 1, 6, 100, 1, QByteArray::fromHex("D204")),
         ":0106106404D2AF"},
        {"write D0,D1=1,2 answers as 16", Record(1, 1, 6, 0, 2, QByteArray::fromHex("01000200")),
         ":011010000002DD"},
        {"write M0 ON answers as 05", Record(1, 1, 2, 0, 1, QByteArray::fromHex("01")),
         ":01050800FF00F3"},
        {"write M1536 OFF", Record(1, 1, 2, 1536, 1, QByteArray::fromHex("00")), ":0105B00000004A"},
        {"write M0..M2, one byte per bit", Record(1, 1, 2, 0, 3, QByteArray::fromHex("010101")),
         ":010F08000003E5"},
        {"read M0..M15 after it", Record(0, 1, 2, 0, 2), ":01010207 00F5"},
        {"write C200=123456, LSB first, count in halves",
         Record(1, 1, 9, 0, 2, QByteArray::fromHex("40E20100")), ":01100EC8000217"},
        {"read C200..C201 as counters", Record(0, 1, 9, 0, 2), ":0103080001E24000000000D1"},
        {"read D9999 and one more", Record(0, 1, 6, 9999, 2), ":0183027A"},
        {"negative address", Record(0, 1, 6, -1, 1), ":0183027A"},
        {"huge address", Record(0, 1, 2, 0x7FFFFFFF, 1), ":0181027C"},
        {"read count 0", Record(0, 1, 6, 0, 0), ":01830379"},
        {"write X", Record(1, 1, 0, 0, 1, QByteArray::fromHex("01")), ":01850278"},
        {"odd half count on C200", Record(1, 1, 9, 0, 3, QByteArray::fromHex("000000000000")),
         ":0190036C"},
        {"data shorter than count", Record(1, 1, 6, 0, 1, QByteArray::fromHex("01")), ":01860376"},
        {"bits past the limit of 255", Record(0, 1, 2, 0, 32), ":0181037B"},
        {"unknown area: no reply", Record(0, 1, 10, 0, 1), ""},
        {"station not modelled: no reply", Record(0, 5, 6, 0, 1), ""},
        {"read to station 0: no reply", Record(0, 0, 6, 0, 1), ""},
    };
    for (const Row &r : rows) {
        QString expected = QString::fromLatin1(r.reply).remove(QLatin1Char(' '));
        EXPECT_EQ(Serve(model, r.record), QStringList() << expected) << r.what;
    }
}

TEST_F(ForwardTest, BroadcastWriteReachesEveryStation)
{
    EXPECT_EQ(Serve(model, Record(1, 0, 6, 5, 1, QByteArray::fromHex("0700"))), QStringList()
                                                                                    << QString());
    EXPECT_EQ(model.station(1)->d.at(5), 7);
    EXPECT_EQ(model.station(2)->d.at(5), 7);
}

TEST_F(ForwardTest, BadSumIsRejected)
{
    QByteArray r = Record(1, 1, 6, 100, 1, QByteArray::fromHex("0100"));
    r[r.size() - 1] = char(r.at(r.size() - 1) + 1);
    EXPECT_EQ(Serve(model, r), QStringList() << QStringLiteral("<rejected>"));
    EXPECT_EQ(model.station(1)->d.at(100), 1234);
}

// A write of 18 registers is 58 bytes long: its first byte is ':' (0x3A).
TEST_F(ForwardTest, RecordStartingWithColonAndStreamResync)
{
    QByteArray data;
    for (int i = 0; i < 18; ++i)
        data.append(char(i + 1)).append('\0');
    const QByteArray colon = Record(1, 1, 6, 0, 18, data);
    ASSERT_EQ(colon.at(0), ':');
    const QByteArray stream = QByteArray::fromHex("FF00") + colon + Record(0, 1, 6, 17, 1);
    EXPECT_EQ(Serve(model, stream), QStringList() << QStringLiteral(":011010000012CD")
                                                  << QStringLiteral(":0103020012E8"));
    EXPECT_EQ(model.station(1)->d.at(17), 18);
}

// 125 registers make a 272-byte record whose length byte wraps to 16.
TEST_F(ForwardTest, LengthByteWrapsForLongWrites)
{
    const QByteArray record = Record(1, 1, 6, 0, 125, QByteArray(250, '\x01'));
    ASSERT_EQ(record.size(), 272);
    ASSERT_EQ(quint8(record.at(0)), 16);
    Limits wide;
    wide.maxRegisters = 125;
    EXPECT_EQ(Serve(model, record, wide), QStringList() << QStringLiteral(":01101000007D62"));
    EXPECT_EQ(model.station(1)->d.at(124), 0x0101);
}

TEST_F(ForwardTest, PartialRecordWaits)
{
    ForwardRecordSplitter s;
    const QByteArray r = Record(0, 1, 6, 0, 1);
    QByteArray out;
    s.append(r.left(10));
    EXPECT_FALSE(s.next(&out));
    s.append(r.mid(10));
    ASSERT_TRUE(s.next(&out));
    EXPECT_EQ(out, r);
}

}  // namespace
