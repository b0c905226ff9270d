// dvpsim's Modbus TCP framing: a conversation of python3-pymodbus socket-framer frames
// (tests/data/modbus_tcp_pymodbus.json) through a session, broken headers, faults, and
// pipelined replies kept in order.
#include "fault_injector.h"
#include "init_file.h"
#include "mbap_frame.h"
#include "session.h"
#include "test_app.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace dvpsim;

namespace {

struct Step {
    std::string what;
    QByteArray request, reply;  // reply empty: the PLC stays silent
    QString init;
};

std::vector<Step> LoadSteps()
{
    QFile f(QStringLiteral(DVPSIM_TEST_DATA_DIR "/modbus_tcp_pymodbus.json"));
    std::vector<Step> steps;
    if (!f.open(QIODevice::ReadOnly))
        return steps;
    const QJsonObject doc = QJsonDocument::fromJson(f.readAll()).object();
    for (const QJsonValue &v : doc.value(QStringLiteral("steps")).toArray()) {
        const QJsonObject o = v.toObject();
        Step s;
        s.what = o.value(QStringLiteral("what")).toString().toStdString();
        s.request = QByteArray::fromHex(o.value(QStringLiteral("request")).toString().toLatin1());
        s.reply = QByteArray::fromHex(o.value(QStringLiteral("reply")).toString().toLatin1());
        QStringList lines;
        for (const QJsonValue &line : o.value(QStringLiteral("init")).toArray())
            lines << line.toString();
        s.init = lines.join('\n');
        steps.push_back(s);
    }
    return steps;
}

FaultRates Only(Fault f, double rate = 1.0)
{
    FaultRates r;
    r.rate[int(f)] = rate;
    return r;
}

class ModbusTcpSession : public ::testing::Test {
protected:
    ModbusTcpSession() : model(QList<int>() << 1 << 2) {}

    std::unique_ptr<Session> make(FaultInjector &faults, int turnaroundUs = 0)
    {
        dvpsim_test::EnsureApp();  // held replies wait on Qt timers
        SessionConfig cfg;
        cfg.modbusTcp = true;
        cfg.turnaroundUs = turnaroundUs;
        faults.setModbusTcp(true);
        return std::make_unique<Session>(model, cfg, faults, stats,
                                         [this](const QByteArray &b) { wire.append(b); });
    }

    void init(const Step &s)
    {
        QString error;
        const bool ok = s.init.isEmpty() || ApplyInitText(model, s.init, &error);
        ASSERT_TRUE(ok) << s.what << ": " << error.toStdString();
    }

    PlcModel model;
    FaultInjector noFaults{FaultRates(), 1, 0};
    ServeStats stats;
    QByteArray wire;
};

// Step by step, each request in one-byte pieces: a request split across segments waits for
// its rest, and the reply is the peer's to the byte (transaction and unit id echoed).
TEST_F(ModbusTcpSession, PymodbusConversationByteByByte)
{
    const std::vector<Step> steps = LoadSteps();
    ASSERT_EQ(steps.size(), 29u) << "test data missing or changed";
    auto session = make(noFaults);
    for (const Step &s : steps) {
        init(s);
        wire.clear();
        for (int i = 0; i < s.request.size(); ++i) {
            EXPECT_TRUE(wire.isEmpty()) << s.what << ": answered before the request was whole";
            session->receive(s.request.mid(i, 1));
        }
        EXPECT_EQ(wire.toHex().toUpper().toStdString(), s.reply.toHex().toUpper().toStdString())
            << s.what;
        EXPECT_TRUE(session->closeReason().isEmpty()) << s.what;
    }
    EXPECT_EQ(model.station(2)->d.at(5), 55);  // the broadcast reached both stations
}

// All requests back to back, cut in uneven pieces: every reply once, in order.
TEST_F(ModbusTcpSession, PymodbusConversationPipelined)
{
    const std::vector<Step> steps = LoadSteps();
    ASSERT_FALSE(steps.empty());
    QByteArray stream, expected;
    for (const Step &s : steps) {
        init(s);
        stream += s.request;
        expected += s.reply;
    }
    auto session = make(noFaults);
    const int pieces[] = {1, 5, 7, 13, 64};
    for (int at = 0, k = 0; at < stream.size(); at += pieces[k++ % 5])
        session->receive(stream.mid(at, pieces[k % 5]));
    EXPECT_EQ(wire.toHex().toStdString(), expected.toHex().toStdString());
}

// A header the stream cannot be cut by closes the connection; what came before is answered,
// nothing after. Functions the PLC does not know keep their length and get exception 01.
TEST_F(ModbusTcpSession, BrokenHeadersCloseTheConnection)
{
    const QByteArray good = QByteArray::fromHex("000100000006010310000001");
    const QByteArray goodReply = QByteArray::fromHex("00010000000501030200"
                                                     "00");
    struct Row {
        const char *what, *hex, *reason;
    };
    const Row rows[] = {
        {"protocol id 1", "000200010006010310000001", "protocol id 1, not 0"},
        {"protocol id 0xFFFF", "0002FFFF0006010310000001", "protocol id 65535"},
        {"length 0", "000200000000", "length 0"},
        {"length 1 (no function)", "00020000000101", "length 1"},
        {"length 255", "0002000000FF", "length 255"},
        {"length 0xFFFF", "00020000FFFF", "length 65535"},
        {"03 with length 7", "00020000000701031000000100",
         "length 7 for function 3, which takes 6"},
        {"03 with length 5", "0002000000050103100000", "length 5 for function 3"},
        {"16 whose byte count disagrees", "00020000000901101000000104000A",
         "length 9 for function 16, which takes 11"},
        {"16 too short for a byte count", "000200000006011010000001", "function 16"},
    };
    for (const Row &r : rows) {
        wire.clear();
        auto session = make(noFaults);
        session->receive(good + QByteArray::fromHex(r.hex) + good);
        EXPECT_EQ(wire, goodReply) << r.what;
        EXPECT_TRUE(session->closeReason().contains(QLatin1String(r.reason)))
            << r.what << ": " << session->closeReason().toStdString();
        session->receive(good);
        EXPECT_EQ(wire, goodReply) << r.what << ": served after the close";
    }
    // Unknown functions, the shortest and the longest frame: answered, connection kept.
    wire.clear();
    auto session = make(noFaults);
    QByteArray longest = QByteArray::fromHex("0003000000FE0141");
    longest.append(QByteArray(252, '\x07'));
    session->receive(QByteArray::fromHex("0002000000020141") + longest + good);
    EXPECT_EQ(wire.toHex().toStdString(), (QByteArray::fromHex("00020000000301C101000300000003"
                                                               "01C101")
                                           + goodReply)
                                              .toHex()
                                              .toStdString());
    EXPECT_TRUE(session->closeReason().isEmpty()) << session->closeReason().toStdString();
}

// What each fault means on Modbus TCP, where no checksum exists.
TEST(ModbusTcpFaults, EachFaultDoesWhatItSays)
{
    const QByteArray reply = QByteArray::fromHex("01030412345678");  // two registers, station 1
    const QByteArray frame = QByteArray::fromHex("ABCD0000000701030412345678");
    auto injector = [](Fault f, quint32 seed) {
        FaultInjector inj(Only(f), seed, 300);
        inj.setModbusTcp(true);
        return inj;
    };
    for (quint32 seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        EXPECT_TRUE(injector(Fault::Drop, seed).apply(reply, 0xABCD).bytes.isEmpty());
        {
            // A wrong transaction id, everything else as the true reply.
            const QByteArray b = injector(Fault::Lrc, seed).apply(reply, 0xABCD).bytes;
            ASSERT_EQ(b.size(), frame.size());
            EXPECT_NE(b.left(2), frame.left(2));
            EXPECT_EQ(b.mid(2), frame.mid(2));
        }
        {
            // Framed, so the stream stays readable, but the PDU holds less than its byte count.
            const QByteArray b = injector(Fault::Truncate, seed).apply(reply, 0xABCD).bytes;
            ASSERT_GE(b.size(), 8);
            EXPECT_LT(b.size(), frame.size());
            EXPECT_EQ(b.left(4), frame.left(4));
            EXPECT_EQ((quint8(b.at(4)) << 8 | quint8(b.at(5))), b.size() - 6);
            EXPECT_TRUE(frame.mid(6).startsWith(b.mid(6)));
        }
        {
            const QByteArray b = injector(Fault::Garbage, seed).apply(reply, 0xABCD).bytes;
            EXPECT_GT(b.size(), frame.size());
            EXPECT_TRUE(b.startsWith(frame) || b.endsWith(frame)) << b.toHex().constData();
        }
        {
            const ReplyPlan p = injector(Fault::Delay, seed).apply(reply, 0xABCD);
            EXPECT_EQ(p.bytes, frame);
            EXPECT_EQ(p.delayMs, 300);
        }
        EXPECT_EQ(injector(Fault::WrongStation, seed).apply(reply, 0xABCD).bytes,
                  QByteArray::fromHex("ABCD0000000702030412345678"));
        EXPECT_EQ(injector(Fault::Exception, seed).apply(reply, 0xABCD).bytes,
                  QByteArray::fromHex("ABCD00000003018304"));
    }
}

// A delayed reply holds back the undelayed one behind it: one connection's answers come in the
// order of its requests.
TEST_F(ModbusTcpSession, DelayedReplyKeepsItsPlace)
{
    const FaultRates half = Only(Fault::Delay, 0.5);
    quint32 seed = 1;
    for (;; ++seed) {  // a seed whose first reply is delayed and whose second is not
        FaultInjector probe(half, seed, 100);
        if (probe.apply("\x01\x03\x02\x00\x00").delayMs > 0
            && probe.apply("\x01\x03\x02\x00\x00").delayMs == 0)
            break;
        ASSERT_LT(seed, 100u);
    }
    FaultInjector faults(half, seed, 100);
    auto session = make(faults);
    session->receive(QByteArray::fromHex("000100000006010310000001"
                                         "000200000006010310010001"));
    EXPECT_TRUE(wire.isEmpty()) << "the second reply overtook the first";
    QElapsedTimer t;
    t.start();
    while (wire.size() < 22 && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(wire.toHex().toStdString(), "0001000000050103020000"
                                          "0002000000050103020000");
}

// Replies held back for their time are bounded per connection: a client that pipelines more
// than that is closed, not kept in memory.
TEST_F(ModbusTcpSession, HeldRepliesAreBounded)
{
    auto session = make(noFaults, 1000000);
    const QByteArray request = QByteArray::fromHex("000100000006010310000001");
    QByteArray flood;
    for (int i = 0; i < 10000; ++i)
        flood += request;
    session->receive(flood);
    EXPECT_TRUE(session->closeReason().contains(QLatin1String("held back")))
        << session->closeReason().toStdString();
    EXPECT_TRUE(wire.isEmpty());
    EXPECT_LT(stats.requests, 7000u);  // 64 KB of 11-byte replies
}

}  // namespace
