// SetDriverOption and the RTU framing through the request/reply loop. The request frames written
// out here are from python3-pymodbus's RTU framer (tests/data/modbus_rtu_pymodbus.json).
#include "core/driver_options.h"
#include "core/test_access.h"
#include "protocol/ascii_codec.h"
#include "protocol/mbap_codec.h"
#include "protocol/rtu_codec.h"
#include "tests/core/loop_fixture.h"

#include <gtest/gtest.h>

namespace {

QByteArray Rtu(const char *messageHex)
{
    return dvp::RtuFraming().wrap(QByteArray::fromHex(messageHex));
}

// A request's line time: its request and reply frames, the turnaround and, in RTU only, the
// frame gap before it (3.5 characters, at least 1.75 ms on a fast line).
TEST(DriverOptions, PlanCostsCountTheRtuFrameGap)
{
    struct {
        const dvp::Framing *framing;
        int64_t charTimeNs, turnaroundNs, requestNs, perDataByteNs;
    } cases[] = {
        // RTU: 8 + 5 chars; at 9600 baud (1,145,833 ns/char) the gap is 3.5 chars.
        {&dvp::RtuFraming(), 1145833, 0, 13 * 1145833 + 1145833 * 7 / 2, 1145833},
        {&dvp::RtuFraming(), 1145833, 2000000, 13 * 1145833 + 2000000 + 4010415, 1145833},
        // At 115200 baud (95,486 ns/char) 3.5 chars are under the 1.75 ms floor.
        {&dvp::RtuFraming(), 95486, 0, 13 * 95486 + 1750000, 95486},
        {&dvp::RtuFraming(), 1, 0, 13 + 1750000, 1},
        // ASCII keeps no gap: 17 + 11 chars, two per data byte.
        {&dvp::AsciiFraming(), 95486, 1000, 28 * 95486 + 1000, 2 * 95486},
    };
    for (const auto &c : cases) {
        const dvp::PlanCosts got = dvp::ReadPlanCosts(*c.framing, c.charTimeNs, c.turnaroundNs);
        EXPECT_EQ(got.requestNs, c.requestNs) << c.charTimeNs;
        EXPECT_EQ(got.perDataByteNs, c.perDataByteNs) << c.charTimeNs;
    }
}

TEST(DriverOptions, AppliedOnlyInRange)
{
    Delta_DVP_Series d;
    struct {
        int32_t option, value, applied;
    } cases[] = {
        {DriverOptionFraming, DriverFramingAscii, 1},
        {DriverOptionFraming, DriverFramingRtu, 1},
        {DriverOptionFraming, DriverFramingModbusTcp, 1},
        {DriverOptionFraming, 3, 0},
        {DriverOptionFraming, -1, 0},
        {DriverOptionReadPlan, DriverPlanSpans, 1},
        {DriverOptionReadPlan, DriverPlanTime, 1},
        {DriverOptionReadPlan, 2, 0},
        {DriverOptionCharTimeNs, 1, 1},
        {DriverOptionCharTimeNs, 1000000000, 1},
        {DriverOptionCharTimeNs, 0, 0},
        {DriverOptionCharTimeNs, 1000000001, 0},
        {DriverOptionCharTimeNs, INT32_MIN, 0},
        {DriverOptionTurnaroundUs, 0, 1},
        {DriverOptionTurnaroundUs, 10000000, 1},
        {DriverOptionTurnaroundUs, 10000001, 0},
        {DriverOptionTurnaroundUs, -1, 0},
        {DriverOptionWithdrawJobs, 0, 1},
        {DriverOptionWithdrawJobs, 1, 1},
        {DriverOptionWithdrawJobs, 2, 0},
        {DriverOptionWithdrawJobs, -1, 0},
        {0, 0, 0},
        {6, 1, 0},
        {INT32_MAX, 1, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(d.SetDriverOption(c.option, c.value), c.applied) << c.option << " " << c.value;
}

class WithdrawLoop : public LoopTest {
protected:
    void SetUp() override
    {
        LoopTest::SetUp();
        info.multiStation = 1;
        dvp::Access(*driver).QueueRead(ReadD0());
        dvp::Access(*driver).QueueWrite(WriteD100(1, 1));
        dvp::Access(*driver).QueueWrite(WriteD100(2, 2));
        // Request 2/5: two blocks of station 1; request 2/6: one of station 2.
        dvp::Access(*driver).QueueOnceRead(ReadD0(2, 5));
        dvp::Access(*driver).QueueOnceRead(Job(AreaD, 10, 1, 1, 2, 5));
        dvp::Access(*driver).QueueOnceRead(ReadD0(2, 6, 2));
    }
    // The statuses of the callbacks so far, as "kind/id:status".
    QStringList Callbacks() const
    {
        QStringList out;
        for (const CallbackCall &c : log.calls) {
            EXPECT_TRUE(c.listMutexFree);
            out << QStringLiteral("%1/%2:%3").arg(c.clientKind).arg(c.clientId).arg(c.status);
        }
        return out;
    }
    QByteArray NextRequest()
    {
        const SendFrame *f = driver->ComCommunication();
        return f ? f->request : QByteArray();
    }
};

// Value 0 asks only; value 1 takes out the writes and one-shot reads of every station, each
// one-shot request told once, and leaves the read list.
TEST_F(WithdrawLoop, WithdrawsEveryStationsQueuedJobs)
{
    ASSERT_EQ(driver->SetDriverOption(DriverOptionWithdrawJobs, 0), 1);
    EXPECT_EQ(dvp::Access(*driver).WriteList().size(), 2);
    EXPECT_EQ(dvp::Access(*driver).OnceReadList().size(), 3);
    ASSERT_EQ(driver->SetDriverOption(DriverOptionWithdrawJobs, 1), 1);
    EXPECT_TRUE(dvp::Access(*driver).WriteList().isEmpty());
    EXPECT_TRUE(dvp::Access(*driver).OnceReadList().isEmpty());
    EXPECT_EQ(Callbacks(), QStringList({"2/5:2", "2/6:2"}));
    EXPECT_EQ(NextRequest(), QByteArray(frames::kReadD0));
}

// A job whose frame is out ends as it would: the write is confirmed and leaves its list, the
// one-shot request keeps its other block and gets its one good callback; the rest is gone.
TEST_F(WithdrawLoop, TheJobBeingServedEndsAsItWould)
{
    ASSERT_EQ(NextRequest(), QByteArray(frames::kWriteD100));
    ASSERT_EQ(driver->SetDriverOption(DriverOptionWithdrawJobs, 1), 1);
    ASSERT_EQ(dvp::Access(*driver).WriteList().size(), 1);
    PlcVar *done = Answer(frames::kWriteD100);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->resultCode, 1);
    EXPECT_EQ(done->clientId, 1);
    EXPECT_TRUE(dvp::Access(*driver).WriteList().isEmpty());
    EXPECT_EQ(NextRequest(), QByteArray(frames::kReadD0));
    EXPECT_EQ(Answer(frames::kReplyD0)->resultCode, 1);

    // Request 2/7 on the wire, its second block and request 2/8 queued.
    dvp::Access(*driver).QueueOnceRead(ReadD0(2, 7));
    dvp::Access(*driver).QueueOnceRead(Job(AreaD, 10, 1, 1, 2, 7));
    dvp::Access(*driver).QueueOnceRead(ReadD0(2, 8));
    ASSERT_EQ(NextRequest(), QByteArray(frames::kReadD0));
    ASSERT_EQ(driver->SetDriverOption(DriverOptionWithdrawJobs, 1), 1);
    EXPECT_EQ(Callbacks(), QStringList({"2/5:2", "2/6:2", "2/8:2"}));
    EXPECT_EQ(dvp::Access(*driver).OnceReadList().size(), 2);
    EXPECT_EQ(Answer(frames::kReplyD0)->resultCode, 1);
    ASSERT_EQ(NextRequest(), QByteArray(frames::kReadD10));
    EXPECT_EQ(Answer(frames::kReplyD0)->resultCode, 1);
    EXPECT_EQ(Callbacks().last(), QStringLiteral("2/7:1"));
    EXPECT_TRUE(dvp::Access(*driver).OnceReadList().isEmpty());
}

class RtuLoop : public LoopTest {
protected:
    void SetUp() override
    {
        LoopTest::SetUp();
        info.retryLimit = 0;  // every failure is final, so its code shows at once
        ASSERT_EQ(driver->SetDriverOption(DriverOptionFraming, DriverFramingRtu), 1);
    }
    // Picks the next frame (or the one in flight) and answers it.
    int32_t ServeRaw(const QByteArray &reply)
    {
        if (!driver->ComCommunication())
            return -1;
        return Reply(reply);
    }
    int32_t Reply(const QByteArray &reply)
    {
        QByteArray r = reply;
        PlcVar *done = driver->DataCom(&r, r.size());
        return done ? done->resultCode : -1;
    }
};

// D0-D9 of station 1: the request, its lengths in bytes, and the verdict on each reply.
TEST_F(RtuLoop, ReadRepliesAreCheckedAsInAscii)
{
    const QByteArray data20 = QByteArray::fromHex("1234000100020003000400050006000700080009");
    const QByteArray good = dvp::RtuFraming().wrap(QByteArray::fromHex("010314") + data20);
    QByteArray badCrc = good;
    badCrc[badCrc.size() - 1] = char(badCrc.at(badCrc.size() - 1) ^ 1);
    struct {
        const char *what;
        QByteArray reply;
        int32_t code;
    } cases[] = {
        {"good", good, 1},
        {"exception reply (5 bytes)", QByteArray::fromHex("018302C0F1"), 71},
        {"CRC broken", badCrc, 11},
        {"another station", dvp::RtuFraming().wrap(QByteArray::fromHex("020314") + data20), 11},
        {"wrong byte count", dvp::RtuFraming().wrap(QByteArray::fromHex("010312") + data20), 11},
        {"another function", dvp::RtuFraming().wrap(QByteArray::fromHex("010414") + data20), 11},
        {"nothing", QByteArray(), 41},
    };
    for (const auto &c : cases) {
        dvp::Access(*driver).QueueOnceRead(Job(AreaD, 0, 10));
        const SendFrame *f = driver->ComCommunication();
        if (!f)  // after five one-shot reads in a row the pick yields once
            f = driver->ComCommunication();
        ASSERT_NE(f, nullptr) << c.what;
        EXPECT_EQ(f->request.toHex().toUpper(), QByteArray("01031000000AC10D")) << c.what;
        EXPECT_EQ(f->requestLength, 8);
        EXPECT_EQ(f->replyLength, 25);
        EXPECT_EQ(f->dataStart, 3);
        EXPECT_EQ(f->dataChars, 20);
        EXPECT_EQ(Reply(c.reply), c.code) << c.what;
    }
    EXPECT_EQ(dvp::Access(*driver).Image().d[0], 0x1234);
    EXPECT_EQ(dvp::Access(*driver).Image().d[9], 9);
}

TEST_F(RtuLoop, WritesAreConfirmedByTheirEcho)
{
    dvp::Access(*driver).QueueWrite(WriteD100(0, 7));
    const SendFrame *f = driver->ComCommunication();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->request.toHex().toUpper(), QByteArray("0706106404D24E2E"));
    EXPECT_EQ(f->replyLength, 8);
    QByteArray echo = f->request;
    PlcVar *done = driver->DataCom(&echo, echo.size());
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->resultCode, 1);

    dvp::Access(*driver).QueueWrite(WriteD100(0, 7));
    EXPECT_EQ(ServeRaw(Rtu("0706106404D3")), 11);  // another value echoed
}

// 32-bit counters at station 255, and a read across D4095/D4096 whose second frame was built
// before the framing changed: it still goes out and is checked in RTU.
TEST_F(RtuLoop, CountersAndSeamFramesKeepTheirFraming)
{
    info.multiStation = 1;
    dvp::Access(*driver).QueueOnceRead(Job(AreaCDword, 0, 2, 255));
    const SendFrame *f = driver->ComCommunication();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->request.toHex().toUpper(), QByteArray("FF030EC8000252C3"));
    EXPECT_EQ(ServeRaw(Rtu("FF030800010002000000FF")), 1);
    QByteArray values;
    ASSERT_EQ(driver->GetRegisterData("", AreaCDword, "200", 255, values, 4), 1);
    EXPECT_EQ(values.toHex(), QByteArray("02000100ff000000"));

    dvp::Access(*driver).QueueOnceRead(Job(AreaD, 4095, 2, 3));
    EXPECT_EQ(ServeRaw(Rtu("0303020001")), 1);
    ASSERT_EQ(driver->SetDriverOption(DriverOptionFraming, DriverFramingAscii), 1);
    f = driver->ComCommunication();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->request, Rtu("030390000001"));  // D4096
    EXPECT_EQ(ServeRaw(Rtu("0303020002")), 1);
    // The next job is built in ASCII.
    dvp::Access(*driver).QueueOnceRead(Job(AreaD, 0, 1, 3));
    f = driver->ComCommunication();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->request, QByteArray(":030310000001E9\r\n"));
}

// Forwarding records and their answers keep their own format under RTU.
TEST_F(RtuLoop, ForwardingRecordsIgnoreTheFraming)
{
    info.forwardMode = 1;
    Delta_DVP_Series plain;
    ComInfo plainInfo = info;
    plain.SetComInfo(&plainInfo);
    dvp::Access(*driver).QueueOnceRead(ReadD0());
    dvp::Access(plain).QueueOnceRead(ReadD0());
    const SendFrame *f = driver->ComCommunication();
    const SendFrame *p = plain.ComCommunication();
    ASSERT_NE(f, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(f->request, p->request);
    EXPECT_EQ(f->replyLength, p->replyLength);
    EXPECT_EQ(f->dataStart, p->dataStart);
    EXPECT_EQ(Answer(frames::kReplyD0)->resultCode, 1);
}

// Modbus TCP: each frame handed out is a transaction of its own, numbered on from the one
// before; a retry goes out with a new number, and the answer to the number before it (late, or
// sent again by a confused server) is refused.
class ModbusTcpLoop : public RtuLoop {
protected:
    void SetUp() override
    {
        LoopTest::SetUp();
        info.retryLimit = 1;
        ASSERT_EQ(driver->SetDriverOption(DriverOptionFraming, DriverFramingModbusTcp), 1);
    }
    static QByteArray Tcp(uint16_t transaction, const char *messageHex)
    {
        QByteArray wire = dvp::ModbusTcpFraming().wrap(QByteArray::fromHex(messageHex));
        dvp::ModbusTcpFraming().stampTransaction(wire, transaction);
        return wire;
    }
};

TEST_F(ModbusTcpLoop, EveryFrameHandedOutIsANewTransaction)
{
    // D0 of station 1: transaction 1, its lengths in bytes.
    dvp::Access(*driver).QueueOnceRead(ReadD0());
    const SendFrame *f = driver->ComCommunication();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->request.toHex().toUpper(), QByteArray("000100000006010310000001"));
    EXPECT_EQ(f->requestLength, 12);
    EXPECT_EQ(f->replyLength, 11);
    EXPECT_EQ(f->dataStart, 9);
    EXPECT_EQ(f->dataChars, 2);
    EXPECT_EQ(Reply(QByteArray()), 0);  // silence: retried
    // The retry is transaction 2; the answer to transaction 1 arriving now is not its answer.
    f = driver->ComCommunication();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->request.toHex().toUpper(), QByteArray("000200000006010310000001"));
    EXPECT_EQ(Reply(Tcp(1, "0103021234")), 11);
    EXPECT_EQ(dvp::Access(*driver).Image().d[0], 0);

    // A read across D4095/D4096: two frames, transactions 3 and 4, each answered in its own.
    dvp::Access(*driver).QueueOnceRead(Job(AreaD, 4095, 2));
    f = driver->ComCommunication();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->request.toHex().toUpper(), QByteArray("00030000000601031FFF0001"));
    EXPECT_EQ(Reply(Tcp(3, "0103020011")), 1);
    f = driver->ComCommunication();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->request.toHex().toUpper(), QByteArray("000400000006010390000001"));
    EXPECT_EQ(Reply(Tcp(4, "0103020022")), 1);
    EXPECT_EQ(dvp::Access(*driver).Image().d[4095], 0x11);
    EXPECT_EQ(dvp::Access(*driver).Image().d[4096], 0x22);

    // A write confirmed by its echo of its own transaction only.
    dvp::Access(*driver).QueueWrite(WriteD100());
    f = driver->ComCommunication();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->request.toHex().toUpper(), QByteArray("0005000000060106106404D2"));
    EXPECT_EQ(Reply(Tcp(4, "0106106404D2")), 0);
    EXPECT_EQ(ServeRaw(Tcp(6, "0106106404D2")), 1);
}

// The number is 16 bits and wraps. Asking for the frame again without answering it hands it out
// anew: the host may send it, so it is a transaction of its own too.
TEST_F(ModbusTcpLoop, TransactionNumbersWrap)
{
    dvp::Access(*driver).QueueOnceRead(ReadD0());
    for (int i = 0; i < 0xFFFE; ++i)
        ASSERT_NE(driver->ComCommunication(), nullptr);
    EXPECT_EQ(ServeRaw(Tcp(0xFFFF, "0103021234")), 1);
    dvp::Access(*driver).QueueOnceRead(ReadD0());
    EXPECT_EQ(ServeRaw(Tcp(0, "0103021234")), 1);
    dvp::Access(*driver).QueueOnceRead(ReadD0());
    EXPECT_EQ(ServeRaw(Tcp(1, "0103021234")), 1);
}

}  // namespace
