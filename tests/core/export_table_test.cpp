// The shared library as a host sees it: loaded by path, every export resolved by name, one
// request/reply loop driven through them.
#include "dvpdriver.h"
#include "tests/support/plc_var.h"
#include "tests/support/reply_cases.h"

#include <gtest/gtest.h>

#include <QLibrary>

#include <vector>

namespace {

struct Call {
    int32_t tag, clientKind, clientId, status;
};
std::vector<Call> g_calls;

void Record(int32_t tag, int32_t clientKind, int32_t clientId, int32_t status)
{
    g_calls.push_back({tag, clientKind, clientId, status});
}

struct Exports {
    decltype(&::SetComInfo) setComInfo = nullptr;
    decltype(&::RegistCallBackFuncIntf) registCallBack = nullptr;
    decltype(&::FlashLocalRegister) flashLocalRegister = nullptr;
    decltype(&::QueryFinishFlag) queryFinishFlag = nullptr;
    decltype(&::ComCommunication) comCommunication = nullptr;
    decltype(&::DataCom) dataCom = nullptr;
    decltype(&::AddListReadVar) addListReadVar = nullptr;
    decltype(&::AddListWriteVar) addListWriteVar = nullptr;
    decltype(&::AddListOnceReadVar) addListOnceReadVar = nullptr;
    decltype(&::PLCAddressChangeIntef) addressChange = nullptr;
    decltype(&::ReCreatReadVarList) reCreatReadVarList = nullptr;
    decltype(&::SetRegisterData) setRegisterData = nullptr;
    decltype(&::GetRegisterData) getRegisterData = nullptr;
    decltype(&::SetDriverOption) setDriverOption = nullptr;
};

template <typename F> void Resolve(QLibrary &lib, const char *name, F &f)
{
    f = reinterpret_cast<F>(lib.resolve(name));
    EXPECT_NE(f, nullptr) << name;
}

class ExportTable : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        library = new QLibrary(QString::fromUtf8(DVP_DRIVER_PATH));
        loaded = library->load();
    }
    static void TearDownTestSuite()
    {
        delete library;  // left loaded: the process ends soon anyway
        library = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(loaded) << library->errorString().toStdString();
        QLibrary &lib = *library;
        Resolve(lib, "SetComInfo", x.setComInfo);
        Resolve(lib, "RegistCallBackFuncIntf", x.registCallBack);
        Resolve(lib, "FlashLocalRegister", x.flashLocalRegister);
        Resolve(lib, "QueryFinishFlag", x.queryFinishFlag);
        Resolve(lib, "ComCommunication", x.comCommunication);
        Resolve(lib, "DataCom", x.dataCom);
        Resolve(lib, "AddListReadVar", x.addListReadVar);
        Resolve(lib, "AddListWriteVar", x.addListWriteVar);
        Resolve(lib, "AddListOnceReadVar", x.addListOnceReadVar);
        Resolve(lib, "PLCAddressChangeIntef", x.addressChange);
        Resolve(lib, "ReCreatReadVarList", x.reCreatReadVarList);
        Resolve(lib, "SetRegisterData", x.setRegisterData);
        Resolve(lib, "GetRegisterData", x.getRegisterData);
        Resolve(lib, "SetDriverOption", x.setDriverOption);
        // The default constructor is exported too (Itanium name of the complete-object one).
        EXPECT_NE(lib.resolve("_ZN16Delta_DVP_SeriesC1Ev"), nullptr);
        g_calls.clear();
    }

    // Next frame's request, "" when there is nothing to send.
    QByteArray Next()
    {
        SendFrame *f = x.comCommunication();
        return f ? f->request.left(f->requestLength) : QByteArray();
    }
    int32_t Reply(const char *bytes)
    {
        QByteArray r(bytes);
        PlcVar *done = x.dataCom(&r, r.size());
        return done ? done->resultCode : -1;
    }
    QByteArray Get(int32_t areaType, const char *address, int32_t station, int32_t count)
    {
        QByteArray values;
        EXPECT_EQ(x.getRegisterData(QString(), areaType, QString(address), station, values, count),
                  1);
        return values;
    }

    // Station 1, single-station mode, jobs given up at their first failure.
    static ComInfo GiveUpAtOnce()
    {
        ComInfo info{};
        info.maxPerRequest = 64;
        info.defaultStation = 1;
        info.retryLimit = 0;
        return info;
    }

    static QLibrary *library;
    static bool loaded;
    Exports x;
};

QLibrary *ExportTable::library = nullptr;
bool ExportTable::loaded = false;

// The additional export: RTU for one read, then ASCII again (the library's driver is shared by
// every test here).
TEST_F(ExportTable, DriverOptionSwitchesTheFraming)
{
    ComInfo info{};
    info.maxPerRequest = 64;
    info.defaultStation = 1;
    x.setComInfo(&info);
    EXPECT_EQ(x.setDriverOption(DriverOptionFraming, 7), 0);
    ASSERT_EQ(x.setDriverOption(DriverOptionFraming, DriverFramingRtu), 1);
    PlcVar read = support::WithClient(support::ReadVar(AreaD, 0, 10), 0, 1);
    EXPECT_EQ(x.addListOnceReadVar(&read, 1), 1);
    EXPECT_EQ(Next(), QByteArray::fromHex("01031000000AC10D"));
    EXPECT_EQ(x.setDriverOption(DriverOptionFraming, DriverFramingAscii), 1);
    // Built in RTU, so answered in RTU (CRC from python3-pymodbus's computeCRC).
    const QByteArray reply =
        QByteArray::fromHex("010314") + QByteArray(20, '\x01') + QByteArray::fromHex("79ED");
    QByteArray r = reply;
    const PlcVar *done = x.dataCom(&r, r.size());
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->resultCode, 1);
    EXPECT_EQ(Get(AreaD, "9", 1, 1), QByteArray("\x01\x01", 2));
    EXPECT_EQ(x.addListOnceReadVar(&read, 1), 1);
    EXPECT_EQ(Next(), QByteArray(":01031000000AE2\r\n"));
    x.dataCom(nullptr, 0);
    x.setComInfo(nullptr);
}

TEST_F(ExportTable, OneLoopThroughTheExports)
{
    EXPECT_EQ(x.queryFinishFlag(), 1);
    ComInfo info{};
    info.maxPerRequest = 64;
    info.defaultStation = 1;
    info.retryLimit = 0;
    info.writeMode = 2;
    info.callBackTag = 5;
    info.hostStateA = 9;
    info.hostStateB = 9;
    x.setComInfo(&info);
    EXPECT_EQ(info.hostStateA, 0);
    EXPECT_EQ(info.hostStateB, 0);
    x.registCallBack(Record, 0);
    x.flashLocalRegister(1, 2, 3);
    EXPECT_EQ(x.addressChange(AreaX, QString("1.7")), 15);

    // A cyclic read of D0 and its reply; the value is in the local copy, low byte first.
    PlcVar read = support::ReadVar(AreaD, 0, 1);
    EXPECT_EQ(x.addListReadVar(&read), 1);
    EXPECT_EQ(Next(), QByteArray(":010310000001EB\r\n"));
    EXPECT_EQ(Reply(":0103021234B4\r\n"), 1);
    EXPECT_EQ(Get(AreaD, "0", 1, 1), QByteArray("\x34\x12", 2));
    QList<VarDef *> none;
    x.reCreatReadVarList(&none);  // the read list empties

    // A one-shot read of D10, told to the callback once it is in.
    PlcVar once;
    once.clientKind = 2;
    once.clientId = 31;
    once.areaType = AreaD;
    once.addressText = "10";
    once.count = 1;
    EXPECT_EQ(x.addListOnceReadVar(&once, 0), 1);
    EXPECT_EQ(Next(), QByteArray(":0103100A0001E1\r\n"));
    EXPECT_EQ(Reply(":010302006496\r\n"), 1);
    EXPECT_EQ(Get(AreaD, "10", 1, 1), QByteArray("\x64\x00", 2));
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].tag, 5);
    EXPECT_EQ(g_calls[0].clientId, 31);
    EXPECT_EQ(g_calls[0].status, 1);

    // A write queued through SetRegisterData and acknowledged by its echo.
    EXPECT_EQ(
        x.setRegisterData(QString(), AreaD, QString("100"), 1, QByteArray("\xD2\x04", 2), 1, 0, 0),
        1);
    EXPECT_EQ(Next(), QByteArray(":0106106404D2AF\r\n"));
    EXPECT_EQ(Reply(":0106106404D2AF\r\n"), 1);
    EXPECT_EQ(Get(AreaD, "100", 1, 1), QByteArray("\xD2\x04", 2));

    // A one-shot read that gets no reply: given up at once, told with status 2.
    once.clientKind = 3;
    once.clientId = 32;
    EXPECT_EQ(x.addListOnceReadVar(&once, 0), 1);
    EXPECT_EQ(Next(), QByteArray(":0103100A0001E1\r\n"));
    EXPECT_EQ(x.dataCom(nullptr, 0)->resultCode, 44);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[1].clientId, 32);
    EXPECT_EQ(g_calls[1].status, 2);

    // A reply that fails its check.
    PlcVar again = read;
    x.addListReadVar(&again);
    EXPECT_EQ(Next(), QByteArray(":010310000001EB\r\n"));
    EXPECT_EQ(Reply(":0103021234B5\r\n"), 11);
    x.reCreatReadVarList(&none);

    // Multi-station: station 2's value is kept apart.
    info.multiStation = 1;
    PlcVar station2 = read;
    station2.station = 2;
    x.addListReadVar(&station2);
    EXPECT_EQ(Next(), QByteArray(":020310000001EA\r\n"));
    EXPECT_EQ(Reply(":0203021234B3\r\n"), 1);
    EXPECT_EQ(Get(AreaD, "0", 2, 1), QByteArray("\x34\x12", 2));
    x.reCreatReadVarList(&none);
    info.multiStation = 0;

    // Forwarding mode: the job goes out as a record, the reply is the PLC's Modbus answer.
    info.forwardMode = 1;
    x.addListReadVar(&read);
    const char record[] = "\x16\x00\x00\x00\x01\x00\x06\x00\x00\x00\x00\x00\x01"
                          "\x00\x00\x00\x00\x00\x00\x00\x00\x1E";
    EXPECT_EQ(Next().toHex(), QByteArray(record, 22).toHex());
    EXPECT_EQ(Reply(":0103020001F9\r\n"), 1);
    EXPECT_EQ(Get(AreaD, "0", 1, 1), QByteArray("\x01\x00", 2));
    x.reCreatReadVarList(&none);
    info.forwardMode = 0;

    EXPECT_EQ(Next(), QByteArray());  // nothing left
    EXPECT_EQ(info.readCycleDone, 1);
    x.setComInfo(nullptr);  // the record dies with this test
}

// Result codes and write paths the first loop leaves out: the relayed path, a reply of the wrong
// length, a multi-station write and a forwarded write, each through the loaded library.
TEST_F(ExportTable, WritesAndResultCodesOnBothPaths)
{
    ComInfo info{};
    info.maxPerRequest = 64;
    info.defaultStation = 1;
    info.retryLimit = 0;
    info.writeMode = 2;
    info.localNode = 0;
    x.setComInfo(&info);
    x.registCallBack(Record, 0);
    QList<VarDef *> none;

    // A write of another node is only verified: 100 on a good echo, the image untouched.
    PlcVar relayed = support::WriteVar(AreaD, 100, 1, QByteArray("\xD2\x04", 2));
    relayed.ownerNode = 7;
    EXPECT_EQ(x.addListWriteVar(&relayed, 1), 1);
    EXPECT_EQ(Next(), QByteArray(":0106106404D2AF\r\n"));
    EXPECT_EQ(Reply(":0106106404D2AF\r\n"), 100);

    // The relayed path's give-up codes are 100 above the local ones; clientKind 12 steps by 1.
    PlcVar read = support::WithClient(support::ReadVar(AreaD, 0, 1), 12, 0);
    read.ownerNode = 7;
    x.addListReadVar(&read);
    EXPECT_EQ(Next(), QByteArray(":010310000001EB\r\n"));
    EXPECT_EQ(x.dataCom(nullptr, 0)->resultCode, 141);
    x.reCreatReadVarList(&none);

    // A reply of the wrong length on the local path, clientKind 5: 70 + 6.
    read.ownerNode = 0;
    read.clientKind = 5;
    x.addListReadVar(&read);
    EXPECT_EQ(Next(), QByteArray(":010310000001EB\r\n"));
    EXPECT_EQ(Reply(":01030212"), 76);
    x.reCreatReadVarList(&none);

    // Multi-station: SetRegisterData queues the write for the station it names.
    info.multiStation = 1;
    EXPECT_EQ(
        x.setRegisterData(QString(), AreaD, QString("5"), 3, QByteArray("\x07\x00", 2), 1, 0, 0),
        1);
    EXPECT_EQ(Next(), QByteArray(":030610050007DB\r\n"));
    EXPECT_EQ(Reply(":030610050007DB\r\n"), 1);
    EXPECT_EQ(Get(AreaD, "5", 3, 1), QByteArray("\x07\x00", 2));
    EXPECT_EQ(Get(AreaD, "5", 1, 1), QByteArray("\x00\x00", 2));
    info.multiStation = 0;

    // Forwarding mode: the write goes out as a record with its value bytes; the PLC's echo
    // completes it.
    info.forwardMode = 1;
    EXPECT_EQ(
        x.setRegisterData(QString(), AreaD, QString("100"), 1, QByteArray("\x11\x11", 2), 1, 0, 0),
        1);
    const char record[] = "\x18\x00\x01\x00\x01\x00\x06\x00\x00\x00\x64\x00\x01"
                          "\x00\x00\x00\x00\x00\x00\x00\x00\x11\x11\xA7";
    EXPECT_EQ(Next().toHex(), QByteArray(record, 24).toHex());
    EXPECT_EQ(Reply(":01061064111163\r\n"), 1);
    EXPECT_EQ(Get(AreaD, "100", 1, 1), QByteArray("\x11\x11", 2));
    info.forwardMode = 0;

    EXPECT_EQ(Next(), QByteArray());
    EXPECT_TRUE(g_calls.empty());
    x.setComInfo(nullptr);
}

// Every literal reply of the check table, answering its job through the loaded library: the
// check-failed code (retryLimit 0: given up at once), the wrong-length code, or good.
TEST_F(ExportTable, LiteralRepliesThroughTheLoop)
{
    x.registCallBack(Record, 0);
    for (const reply_cases::ReplyCase &c : reply_cases::kReplyCases) {
        SCOPED_TRACE(c.name);
        ComInfo info = GiveUpAtOnce();
        info.forwardMode = c.forwarded ? 1 : 0;
        x.setComInfo(&info);
        PlcVar job = c.job;
        if (job.direction == 1)
            x.addListWriteVar(&job, 1);
        else
            x.addListOnceReadVar(&job, 1);
        SendFrame *frame = x.comCommunication();
        ASSERT_NE(frame, nullptr);
        if (c.request) {
            EXPECT_EQ(frame->request, QByteArray(c.request) + "\r\n");
        }
        QByteArray reply(c.reply.data(), int(c.reply.size()));
        PlcVar *done = x.dataCom(&reply, reply.size());
        ASSERT_NE(done, nullptr);
        const int32_t expected = c.outcome == reply_cases::Outcome::Good          ? 1
                                 : c.outcome == reply_cases::Outcome::CheckFailed ? 11
                                                                                  : 71;
        EXPECT_EQ(done->resultCode, expected);
        EXPECT_EQ(x.comCommunication(), nullptr);  // the job is done with, nothing is left
        x.setComInfo(nullptr);
    }
}

// A failed reply leaves the value that was there: a NUL-filled answer is not stored as zeros.
TEST_F(ExportTable, RefusedReadReplyStoresNothing)
{
    ComInfo info = GiveUpAtOnce();
    x.setComInfo(&info);
    PlcVar read = support::ReadVar(AreaD, 100, 2);
    x.addListOnceReadVar(&read, 1);
    ASSERT_NE(x.comCommunication(), nullptr);
    EXPECT_EQ(Reply(":01030402BF02C66F\r\n"), 1);
    x.addListOnceReadVar(&read, 1);
    ASSERT_NE(x.comCommunication(), nullptr);
    QByteArray nul(":010304\0\0\0\0\0\0\0\0F8\r\n", 19);
    EXPECT_EQ(x.dataCom(&nul, nul.size())->resultCode, 11);
    EXPECT_EQ(Get(AreaD, "100", 1, 2), QByteArray("\xBF\x02\xC6\x02", 4));
    x.setComInfo(nullptr);
}

// Counters end at C255: variables from C256 on build no frame and read as 0.
TEST_F(ExportTable, CountersEndAtC255)
{
    ComInfo info = GiveUpAtOnce();
    x.setComInfo(&info);
    VarDef last, past;
    last.areaType = past.areaType = AreaCDword;
    last.addressText = "255";
    last.count = 1;
    past.addressText = "256";
    past.count = 56;  // C256-C311
    QList<VarDef *> defs{&past};
    x.reCreatReadVarList(&defs);
    EXPECT_EQ(Next(), QByteArray());
    defs = {&last, &past};
    x.reCreatReadVarList(&defs);
    EXPECT_EQ(Next(), QByteArray(":01030EFF0001EE\r\n"));
    EXPECT_EQ(Reply(":01030400000001F7\r\n"), 1);
    EXPECT_EQ(Get(AreaCDword, "255", 1, 2), QByteArray("\x01\x00\x00\x00", 4));
    EXPECT_EQ(
        x.setRegisterData(QString(), AreaCDword, QString("256"), 1, QByteArray(4, '\x07'), 2, 0, 0),
        1);
    EXPECT_EQ(Get(AreaCDword, "256", 1, 2), QByteArray(4, '\0'));
    QList<VarDef *> none;
    x.reCreatReadVarList(&none);
    x.setComInfo(nullptr);
}

// A host that binds a fresh ComInfo record while a split read is in flight: the read completes
// only when its second frame has been answered too.
TEST_F(ExportTable, ComInfoSwappedMidSplitRead)
{
    ComInfo first = GiveUpAtOnce();
    x.setComInfo(&first);
    x.registCallBack(Record, 0);
    PlcVar read;
    read.clientKind = 1;
    read.clientId = 8;
    read.areaType = AreaD;
    read.addressText = "4090";
    read.count = 12;
    EXPECT_EQ(x.addListOnceReadVar(&read, 0), 1);
    EXPECT_EQ(Next(), QByteArray(":01031FFA0006DD\r\n"));
    ComInfo second = first;  // fresh: its counters say nothing of the job
    second.framesPlanned = 0;
    second.framesDone = 0;
    x.setComInfo(&second);
    EXPECT_EQ(Reply(":01030C000100020003000400050006DB\r\n"), 1);
    EXPECT_TRUE(g_calls.empty());  // not finished yet
    EXPECT_EQ(second.framesPlanned, 2);
    EXPECT_EQ(second.framesDone, 1);
    EXPECT_EQ(Next(), QByteArray(":01039000000666\r\n"));
    EXPECT_EQ(Reply(":01030C000700080009000A000B000CB7\r\n"), 1);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].status, 1);
    EXPECT_EQ(second.framesDone, 2);
    EXPECT_EQ(Get(AreaD, "4101", 1, 1), QByteArray("\x0C\x00", 2));
    EXPECT_EQ(Next(), QByteArray());
    x.setComInfo(nullptr);
}

}  // namespace
