#include "core/test_access.h"
#include "loop_fixture.h"

#include <string>

using namespace dvp;

namespace {

using SchedulerTest = LoopTest;

TEST(Scheduler, WithoutSettingsThereIsNothingToSend)
{
    auto driver = std::make_unique<Delta_DVP_Series>();
    dvp::Access(*driver).QueueWrite(PlcVar());
    EXPECT_EQ(driver->ComCommunication(), nullptr);
    QByteArray reply(frames::kReplyD0);
    EXPECT_EQ(driver->DataCom(&reply, reply.size()), nullptr);
    EXPECT_EQ(driver->DataCom(nullptr, 0), nullptr);
}

struct PatternCase {
    int writes;
    int onceReads;
    int reads;
    const char *expected;  // W write, O one-shot read, R cyclic read, - nothing to send
};

// Six writes and the streak limit of five; one-shot reads do not reset the write streak.
const PatternCase kPatterns[] = {
    {0, 0, 0, "--"},         {6, 0, 0, "WWWWW-W-"},
    {6, 0, 1, "WWWWWRWRR"},  {6, 6, 1, "WWWWWOOOOORWORR"},
    {0, 7, 1, "OOOOOROORR"}, {1, 1, 1, "WORRR"},
};

void PrintTo(const PatternCase &c, std::ostream *os)
{
    *os << c.expected;
}

class ServicePattern : public LoopTest, public ::testing::WithParamInterface<PatternCase> {};

TEST_P(ServicePattern, PicksInOrderOfPreference)
{
    const PatternCase &c = GetParam();
    for (int i = 0; i < c.writes; ++i)
        dvp::Access(*driver).QueueWrite(WriteD100(i + 1));
    for (int i = 0; i < c.onceReads; ++i)
        dvp::Access(*driver).QueueOnceRead(ReadD0(1, 100 + i));
    for (int i = 0; i < c.reads; ++i)
        dvp::Access(*driver).QueueRead(Job(AreaD, 10, 1));

    std::string served;
    std::vector<int32_t> writeOrder;
    for (size_t step = 0; step < strlen(c.expected); ++step) {
        SendFrame *f = driver->ComCommunication();
        if (!f) {
            served += '-';
            EXPECT_EQ(dvp::Access(*driver).WriteStreak(), 0);
            EXPECT_EQ(dvp::Access(*driver).OnceReadStreak(), 0);
            EXPECT_EQ(info.readCycleDone, 1);
            continue;
        }
        const QByteArray request = f->request;
        PlcVar *done = nullptr;
        switch (dvp::Access(*driver).JobKind()) {
        case JobWrite:
            served += 'W';
            EXPECT_EQ(request, QByteArray(frames::kWriteD100));
            done = Answer(frames::kWriteD100);
            if (done)
                writeOrder.push_back(done->clientId);
            break;
        case JobOnceRead:
            served += 'O';
            EXPECT_EQ(request, QByteArray(frames::kReadD0));
            done = Answer(frames::kReplyD0);
            break;
        case JobRead:
            served += 'R';
            EXPECT_EQ(request, QByteArray(frames::kReadD10));
            done = Answer(frames::kReplyD0);
            break;
        default: served += '?';
        }
        ASSERT_NE(done, nullptr);
        EXPECT_EQ(done->resultCode, 1);
    }
    EXPECT_EQ(served, c.expected);
    for (size_t i = 0; i < writeOrder.size(); ++i)
        EXPECT_EQ(writeOrder[i], int32_t(i + 1));
}

INSTANTIATE_TEST_SUITE_P(Lists, ServicePattern, ::testing::ValuesIn(kPatterns));

TEST_F(SchedulerTest, QueuedFrameGoesOutAgainUntouched)
{
    dvp::Access(*driver).QueueRead(Job(AreaD, 10, 1));
    SendFrame *first = driver->ComCommunication();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Silence()->resultCode, 0);
    // New writes wait: the frame to resend comes first and no counter moves.
    dvp::Access(*driver).QueueWrite(WriteD100(1));
    dvp::Access(*driver).SetWriteStreak(3);
    SendFrame *again = driver->ComCommunication();
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->request, QByteArray(frames::kReadD10));
    EXPECT_EQ(dvp::Access(*driver).JobKind(), JobRead);
    EXPECT_EQ(dvp::Access(*driver).WriteStreak(), 3);
    EXPECT_EQ(dvp::Access(*driver).WriteList().size(), 1);
    EXPECT_EQ(dvp::Access(*driver).Frames().size(), 1);
}

TEST_F(SchedulerTest, FramePlanIsSetOnlyWhenFramesAreBuilt)
{
    info.framesPlanned = 7;
    info.framesDone = 5;
    dvp::Access(*driver).QueueRead(Job(99, 0, 1));  // builds nothing and leaves
    EXPECT_EQ(driver->ComCommunication(), nullptr);
    EXPECT_EQ(info.framesPlanned, 7);
    EXPECT_EQ(info.framesDone, 5);
    EXPECT_TRUE(dvp::Access(*driver).ReadList().isEmpty());

    dvp::Access(*driver).QueueRead(Job(AreaD, 4090, 10));  // crosses D4095/D4096
    ASSERT_NE(driver->ComCommunication(), nullptr);
    EXPECT_EQ(info.framesPlanned, 2);
    EXPECT_EQ(info.framesDone, 0);
    ASSERT_EQ(dvp::Access(*driver).Frames().size(), 2);
    EXPECT_EQ(dvp::Access(*driver).Frames().at(0).request, QByteArray(":01031FFA0006DD\r\n"));
    EXPECT_EQ(dvp::Access(*driver).Frames().at(1).request, QByteArray(":01039000000468\r\n"));
}

TEST_F(SchedulerTest, ServedJobAndGenerationAreRecorded)
{
    dvp::Access(*driver).SetReadListGeneration(7);
    PlcVar read = Job(AreaD, 10, 1, 1, 4, 44);
    read.hostText = "tag";
    dvp::Access(*driver).QueueRead(read);
    ASSERT_NE(driver->ComCommunication(), nullptr);
    EXPECT_EQ(dvp::Access(*driver).ServedJob().clientId, 44);
    EXPECT_EQ(dvp::Access(*driver).ServedJob().hostText, QString("tag"));
    EXPECT_EQ(dvp::Access(*driver).ServedReadGeneration(), 7u);
    Answer(frames::kReplyD0);

    dvp::Access(*driver).SetReadListGeneration(8);
    dvp::Access(*driver).QueueWrite(WriteD100(5));
    ASSERT_NE(driver->ComCommunication(), nullptr);
    EXPECT_EQ(dvp::Access(*driver).ServedJob().clientId, 5);
    EXPECT_EQ(dvp::Access(*driver).ServedJob().data, QByteArray("\xD2\x04", 2));
    EXPECT_EQ(dvp::Access(*driver).ServedReadGeneration(),
              7u);  // only cyclic reads take the generation
}

struct StoreCase {
    int32_t forwardMode;
    bool lastReplyFailed;
    bool stored;
};

// A Modbus write shows in the local copy only while the link works; a forwarded one always.
const StoreCase kStores[] = {
    {0, false, true},
    {0, true, false},
    {1, false, true},
    {1, true, true},
};

void PrintTo(const StoreCase &c, std::ostream *os)
{
    *os << "forwardMode " << c.forwardMode << (c.lastReplyFailed ? ", link failing" : "");
}

class WriteStore : public LoopTest, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(WriteStore, WrittenValuesReachTheImageWhenBuilt)
{
    const StoreCase &c = GetParam();
    info.forwardMode = c.forwardMode;
    dvp::Access(*driver).SetLastReplyFailed(c.lastReplyFailed);
    dvp::Access(*driver).QueueWrite(WriteD100());
    SendFrame *f = driver->ComCommunication();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dvp::Access(*driver).FramesForwarded(), c.forwardMode != 0);
    EXPECT_EQ(dvp::Access(*driver).Image().d[100], c.stored ? 1234 : 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, WriteStore, ::testing::ValuesIn(kStores));

TEST_F(SchedulerTest, ForwardModeIsReadWhenAJobIsPicked)
{
    dvp::Access(*driver).QueueRead(Job(AreaD, 4090, 10));
    ASSERT_NE(driver->ComCommunication(), nullptr);
    EXPECT_EQ(Answer(":01030C000100020003000400050006DB\r\n")->resultCode, 1);
    info.forwardMode = 1;
    // The second frame of the split was built as Modbus and goes out as built.
    SendFrame *second = driver->ComCommunication();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->request, QByteArray(":01039000000468\r\n"));
    EXPECT_FALSE(dvp::Access(*driver).FramesForwarded());
    EXPECT_EQ(Answer(":0103080007000800090010CC\r\n")->resultCode, 1);
    EXPECT_EQ(dvp::Access(*driver).Image().d[4090], 1);
    EXPECT_EQ(dvp::Access(*driver).Image().d[4099], 0x10);

    // The next pick builds a forwarding record: one frame for the whole block.
    SendFrame *record = driver->ComCommunication();
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(dvp::Access(*driver).FramesForwarded());
    EXPECT_EQ(record->requestLength, 22);
    EXPECT_EQ(record->request.size(), 22);
    EXPECT_EQ(uint8_t(record->request.at(0)), 22);
    EXPECT_EQ(record->replyLength, 51);
    EXPECT_EQ(info.framesPlanned, 1);
    EXPECT_EQ(Answer(":0103140001000200030004000500060007000800090010AB\r\n")->resultCode, 1);
    EXPECT_EQ(dvp::Access(*driver).Image().d[4095], 6);
    EXPECT_EQ(dvp::Access(*driver).Image().d[4096], 7);
}

// A job no builder can serve leaves its list at once and the pick goes on to the next job.
struct NoFrameCase {
    const char *name;
    int32_t kind;
    PlcVar job;
};

using support::WithDirection;

const NoFrameCase kNoFrame[] = {
    {"write to the inputs", JobWrite, WithDirection(LoopTest::Job(AreaX, 0, 1), 1)},
    {"write to no area", JobWrite, WithDirection(LoopTest::Job(12, 0, 1), 1)},
    {"write to station 256", JobWrite, WithDirection(LoopTest::Job(AreaD, 0, 1, 256), 1)},
    {"write past the end of D", JobWrite, WithDirection(LoopTest::Job(AreaD, 9999, 2), 1)},
    {"one-shot read of no area", JobOnceRead, LoopTest::Job(-1, 0, 1, 1, 3, 9)},
    {"one-shot read for station 0", JobOnceRead, LoopTest::Job(AreaD, 0, 1, 0, 3, 9)},
    {"one-shot read before the start of D", JobOnceRead, LoopTest::Job(AreaD, -1, 2, 1, 3, 9)},
    {"cyclic read of no area", JobRead, LoopTest::Job(10, 0, 1)},
    {"cyclic read past the end of D", JobRead, LoopTest::Job(AreaD, 9999, 2)},
    {"cyclic read for station -1", JobRead, LoopTest::Job(AreaD, 0, 1, -1)},
};

// Cases print by name.
void PrintTo(const NoFrameCase &c, std::ostream *os)
{
    *os << c.name;
}

class NoFrameJob : public LoopTest, public ::testing::WithParamInterface<NoFrameCase> {};

TEST_P(NoFrameJob, LeavesItsListAndThePickGoesOn)
{
    const NoFrameCase &c = GetParam();
    TestAccess state = Access(*driver);
    const QList<PlcVar> *list = c.kind == JobWrite      ? &state.WriteList()
                                : c.kind == JobOnceRead ? &state.OnceReadList()
                                                        : &state.ReadList();
    const auto queue = [&](const PlcVar &v) {
        if (c.kind == JobWrite)
            state.QueueWrite(v);
        else if (c.kind == JobOnceRead)
            state.QueueOnceRead(v);
        else
            state.QueueRead(v);
    };
    PlcVar bad = c.job;
    bad.data = QByteArray("\x01\x00", 2);
    queue(bad);
    // The good job behind it, of the same list.
    const PlcVar good = c.kind == JobWrite ? WriteD100(1) : ReadD0(5, 6);
    queue(good);
    if (c.kind == JobRead)
        queue(Job(AreaD, 10, 1));

    SendFrame *f = driver->ComCommunication();
    ASSERT_NE(f, nullptr) << c.name;
    EXPECT_EQ(dvp::Access(*driver).JobKind(), c.kind) << c.name;
    EXPECT_EQ(f->request, QByteArray(c.kind == JobWrite ? frames::kWriteD100 : frames::kReadD0))
        << c.name;
    EXPECT_EQ(list->size(), c.kind == JobRead ? 2 : 1) << c.name;
    EXPECT_EQ(list->first().clientId, good.clientId) << c.name;
    // Only the job served counts toward its streak.
    EXPECT_EQ(dvp::Access(*driver).WriteStreak(), c.kind == JobWrite ? 1 : 0) << c.name;
    EXPECT_EQ(dvp::Access(*driver).OnceReadStreak(), c.kind == JobOnceRead ? 1 : 0) << c.name;

    // The removed one-shot read has been told, before the call returned and with the lock free.
    if (c.kind == JobOnceRead) {
        ASSERT_EQ(log.calls.size(), 1u) << c.name;
        EXPECT_EQ(log.calls[0].tag, 77);
        EXPECT_EQ(log.calls[0].clientKind, 3);
        EXPECT_EQ(log.calls[0].clientId, 9);
        EXPECT_EQ(log.calls[0].status, 2);
        EXPECT_TRUE(log.calls[0].listMutexFree);
    } else {
        EXPECT_TRUE(log.calls.empty()) << c.name;
    }

    // The list keeps moving: a cyclic read list rotates over the entries left.
    EXPECT_EQ(Answer(c.kind == JobWrite ? frames::kWriteD100 : frames::kReplyD0)->resultCode, 1);
    if (c.kind == JobRead) {
        ASSERT_NE(driver->ComCommunication(), nullptr);
        EXPECT_EQ(dvp::Access(*driver).Frames().first().request, QByteArray(frames::kReadD10));
        Answer(frames::kReplyD0);
        ASSERT_NE(driver->ComCommunication(), nullptr);
        EXPECT_EQ(dvp::Access(*driver).Frames().first().request, QByteArray(frames::kReadD0));
    }
}

INSTANTIATE_TEST_SUITE_P(Lists, NoFrameJob, ::testing::ValuesIn(kNoFrame));

TEST_F(SchedulerTest, ListsOfNoFrameJobsEmptyInOneCall)
{
    for (int i = 0; i < 3; ++i) {
        dvp::Access(*driver).QueueWrite(WithDirection(Job(AreaX, 8 * i, 1), 1));
        dvp::Access(*driver).QueueOnceRead(Job(11, 0, 1, 1, 2, i));
        dvp::Access(*driver).QueueRead(Job(AreaD, 0, 1, 0));
    }
    EXPECT_EQ(driver->ComCommunication(), nullptr);
    EXPECT_TRUE(dvp::Access(*driver).WriteList().isEmpty());
    EXPECT_TRUE(dvp::Access(*driver).OnceReadList().isEmpty());
    EXPECT_TRUE(dvp::Access(*driver).ReadList().isEmpty());
    EXPECT_EQ(info.readCycleDone, 1);
    EXPECT_EQ(dvp::Access(*driver).WriteStreak(), 0);
    EXPECT_EQ(dvp::Access(*driver).OnceReadStreak(), 0);
    EXPECT_EQ(log.calls.size(), 3u);
}

TEST_F(SchedulerTest, InputWriteWithoutFrameStillReachesTheImage)
{
    PlcVar x = WithDirection(Job(AreaX, 3, 1), 1);
    x.data = QByteArray("\x01", 1);
    dvp::Access(*driver).QueueWrite(x);
    EXPECT_EQ(driver->ComCommunication(), nullptr);
    EXPECT_EQ(dvp::Access(*driver).Image().x[0], 0x08);
}

TEST_F(SchedulerTest, RemovedOneShotRequestIsToldOnceWithAllItsBlocks)
{
    // Two blocks of one request; the first can't be served. Its sibling goes too, so the request
    // does not end a second time.
    dvp::Access(*driver).QueueOnceRead(Job(AreaD, 9999, 5, 1, 2, 8));
    dvp::Access(*driver).QueueOnceRead(ReadD0(2, 8));
    dvp::Access(*driver).QueueOnceRead(ReadD0(2, 9));
    SendFrame *f = driver->ComCommunication();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->job.clientId, 9);
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.calls[0].clientId, 8);
    EXPECT_EQ(log.calls[0].status, 2);
    EXPECT_EQ(dvp::Access(*driver).OnceReadList().size(), 1);
}

TEST_F(SchedulerTest, RelayedOneShotReadRemovedWithoutCallback)
{
    PlcVar relayed = Job(12, 0, 1, 1, 2, 8);
    relayed.ownerNode = 5;
    dvp::Access(*driver).QueueOnceRead(relayed);
    EXPECT_EQ(driver->ComCommunication(), nullptr);
    EXPECT_TRUE(dvp::Access(*driver).OnceReadList().isEmpty());
    EXPECT_TRUE(log.calls.empty());
}

TEST_F(SchedulerTest, CallbackMayQueueTheNextRead)
{
    // The callback of a removed one-shot read queues the next one; the lock is free by then.
    log.onCall = [this](const CallbackCall &) {
        PlcVar next = ReadD0(1, 1);
        driver->AddListOnceReadVar(&next, 1);
    };
    dvp::Access(*driver).QueueOnceRead(Job(12, 0, 1, 1, 1, 0));
    EXPECT_EQ(driver->ComCommunication(), nullptr);
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_TRUE(log.calls[0].listMutexFree);
    ASSERT_EQ(dvp::Access(*driver).OnceReadList().size(), 1);
    SendFrame *f = driver->ComCommunication();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->request, QByteArray(frames::kReadD0));
}

}  // namespace
