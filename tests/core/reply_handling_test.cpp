/*
 * Drives the driver's request/reply loop one job at a time and checks what each reply does to it.
 * Jobs are put into the lists through dvp::Access or the driver's own calls, ComCommunication
 * picks a job and hands out its frame, and DataCom takes the answer to that frame, so the two must
 * alternate. The checks then read the returned job, the lists, the register image, the counters in
 * info and the callbacks recorded in log. Result code 0 means the same frame goes out again, 1 and
 * 100 are success for a local and a relayed job, and the rest name the failure that ended the job.
 */
#include "core/test_access.h"
#include "loop_fixture.h"

#include <string>

using namespace dvp;

namespace {

using ReplyTest = LoopTest;

// Replies to frames::kReadD0 (station 1, one register), written out by hand.
constexpr const char *kGood = frames::kReplyD0;
// The bytes 01 03 02 12 34 add up to 4C, whose two's complement is B4, so B5 is off by one and
// nothing else is wrong.
constexpr const char *kBadLrc = ":0103021234B5\r\n";
constexpr const char *kOtherStation = ":0203021234B3\r\n";  // right length and LRC, station 2
// The last line feed is missing: 14 characters instead of 15. The LRC is right, so the length
// alone makes this reply fail.
constexpr const char *kShort = ":0103021234B4\r";
// A null entry stands for no answer; the tests turn it into an empty reply through Silence().
constexpr const char *kSilence = nullptr;
// Station 1 refuses function 03 (python3-pymodbus ASCII framer output, ../shared/vectors).
constexpr const char *kRefusal = ":0183027A\r\n";

// One scripted run. The three vectors run in parallel, one element for each frame sent: the answer
// given, the result code it must produce, and info.retryCount right after it. They must have the
// same length, because the test indexes all of them by the position in replies.
struct RetryCase {
    const char *name;
    int32_t retryLimit;
    std::vector<const char *> replies;
    std::vector<int32_t> codes;
    std::vector<int32_t> retryCounts;
};

// A limit of n allows n resends, so failure n + 1 in a row ends the job, and a limit of 0 or below
// ends it at the first. With limit 3, silence, bad LRC and a short reply each give 0, and the
// fourth failure, a bad LRC, gives 11: the code comes from that last failure, not from the first
// (41) or the one before it (71).
const RetryCase kRetries[] = {
    {"limit 0, silence", 0, {kSilence}, {41}, {0}},
    {"limit 0, bad LRC", 0, {kBadLrc}, {11}, {0}},
    {"limit 0, another station", 0, {kOtherStation}, {11}, {0}},
    {"limit 0, wrong length", 0, {kShort}, {71}, {0}},
    {"limit 0, refusal", 0, {kRefusal}, {71}, {0}},
    {"limit -1 gives up at once", -1, {kSilence}, {41}, {0}},
    {"limit 3, four silences",
     3,
     {kSilence, kSilence, kSilence, kSilence},
     {0, 0, 0, 41},
     {1, 2, 3, 0}},
    {"limit 3, the last failure names the code",
     3,
     {kSilence, kBadLrc, kShort, kBadLrc, kGood},
     {0, 0, 0, 11, 1},
     {1, 2, 3, 0, 0}},
    {"limit 3, failures between good replies never give up",
     3,
     {kSilence, kGood, kSilence, kGood, kBadLrc, kGood, kShort, kGood},
     {0, 1, 0, 1, 0, 1, 0, 1},
     {1, 0, 1, 0, 1, 0, 1, 0}},
    {"limit 3, a good reply starts the run again",
     3,
     {kSilence, kSilence, kSilence, kGood, kSilence, kSilence, kSilence, kSilence},
     {0, 0, 0, 1, 0, 0, 0, 41},
     {1, 2, 3, 0, 1, 2, 3, 0}},
};

// Cases print by name.
void PrintTo(const RetryCase &c, std::ostream *os)
{
    *os << c.name;
}

class Retries : public LoopTest, public ::testing::WithParamInterface<RetryCase> {};

// Plays one script against a single queued read. The run of failures is broken by a good reply and
// also by giving up, so the count is back at 0 after either and the next failure is number 1
// again.
TEST_P(Retries, CountFailuresInARow)
{
    const RetryCase &c = GetParam();
    info.retryLimit = c.retryLimit;
    // A cyclic read keeps its place in the read list when it completes or is given up, so this one
    // job supplies a frame for every step of the script.
    dvp::Access(*driver).QueueRead(ReadD0());
    SendFrame *previous = nullptr;
    bool retried = false;
    for (size_t i = 0; i < c.replies.size(); ++i) {
        SendFrame *f = driver->ComCommunication();
        ASSERT_NE(f, nullptr) << c.name;
        // The address is compared only after code 0, where the driver must hand out the very same
        // frame object. After a finished job the next frame is built anew and its address says
        // nothing.
        if (retried) {
            EXPECT_EQ(f, previous) << c.name << " step " << i;  // resent unchanged
        }
        EXPECT_EQ(f->request, QByteArray(frames::kReadD0)) << c.name;
        PlcVar *done = c.replies[i] ? Answer(c.replies[i]) : Silence();
        ASSERT_NE(done, nullptr);
        EXPECT_EQ(done->resultCode, c.codes[i]) << c.name << " step " << i;
        EXPECT_EQ(info.retryCount, c.retryCounts[i]) << c.name << " step " << i;
        // This compares pointers, not text. It works because the tables and this line use the same
        // constant kGood; a reply spelled out again in a table could have another address and
        // count as a failure.
        EXPECT_EQ(dvp::Access(*driver).LastReplyFailed(), c.replies[i] != kGood) << c.name;
        retried = done->resultCode == 0;
        previous = f;
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, Retries, ::testing::ValuesIn(kRetries));

// No frame was asked for, so no job is waiting: a well-formed reply is ignored, and so is a null
// one with a length.
TEST_F(ReplyTest, NothingWaitingGivesNull)
{
    EXPECT_EQ(Answer(kGood), nullptr);
    EXPECT_EQ(driver->DataCom(nullptr, 15), nullptr);
}

// The length of 15 is that of a good reply, but the null pointer decides: the result is the code
// for silence, 41 + 5 = 46 for clientKind 5, not the one for a wrong length.
TEST_F(ReplyTest, NullReplyIsAnEmptyOne)
{
    info.retryLimit = 0;
    dvp::Access(*driver).QueueRead(ReadD0(5));
    ASSERT_NE(driver->ComCommunication(), nullptr);
    PlcVar *done = driver->DataCom(nullptr, 15);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->resultCode, 46);
}

// D4090 to D4099 cross D4096, where the device address jumps from 0x1FFF to 0x9000, so the job
// needs two frames: six registers, then four. It is retired, rotated and copied to the finished
// record only when the second one is answered.
TEST_F(ReplyTest, SplitReadCompletesWithItsSecondFrame)
{
    dvp::Access(*driver).FinishedJob().clientId = 999;  // what the job finished before left
    dvp::Access(*driver).FinishedJob().address = 5;
    PlcVar read = Job(AreaD, 4090, 10, 1, 3, 33);
    read.hostText = "block";
    dvp::Access(*driver).QueueRead(read);
    // The second job makes rotation visible; in a list of one, the first and the last entry are
    // the same.
    dvp::Access(*driver).QueueRead(ReadD0());

    ASSERT_NE(driver->ComCommunication(), nullptr);
    PlcVar *done = Answer(":01030C000100020003000400050006DB\r\n");
    EXPECT_EQ(done->resultCode, 1);
    // Code 1 speaks for the frame alone. The rest of the returned record still holds the seeded
    // 999 and 5, since the split job is not finished and has not been copied there.
    EXPECT_EQ(done->clientId, 999);
    EXPECT_EQ(done->address, 5);
    EXPECT_EQ(info.framesDone, 1);
    EXPECT_EQ(dvp::Access(*driver).ReadList().first().clientId, 33);  // not retired yet

    // A failure of the second frame is retried like any other.
    SendFrame *second = driver->ComCommunication();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->request, QByteArray(":01039000000468\r\n"));
    EXPECT_EQ(Silence()->resultCode, 0);
    // The retry resends the second frame, not the whole job: the six registers already read are
    // not asked for again.
    EXPECT_EQ(driver->ComCommunication(), second);
    done = Answer(":0103080007000800090010CC\r\n");
    EXPECT_EQ(done->resultCode, 1);
    EXPECT_EQ(done->clientId, 33);
    EXPECT_EQ(done->address, 4090);
    EXPECT_EQ(done->count, 10);
    EXPECT_EQ(done->hostText, QString("block"));
    EXPECT_EQ(info.framesDone, 2);
    // Both frames land in one run of the image: D4090 to D4095 from the first, D4096 to D4099 from
    // the second, although their device addresses lie far apart.
    EXPECT_EQ(dvp::Access(*driver).Image().d[4090], 1);
    EXPECT_EQ(dvp::Access(*driver).Image().d[4095], 6);
    EXPECT_EQ(dvp::Access(*driver).Image().d[4096], 7);
    EXPECT_EQ(dvp::Access(*driver).Image().d[4099], 0x10);
    EXPECT_EQ(dvp::Access(*driver).ReadList().last().clientId, 33);  // rotated
}

// The host swaps its ComInfo record (or scribbles on the frame counters) while a split read is
// in flight: the job still needs its second frame answered before it is retired.
TEST_F(ReplyTest, SplitReadSurvivesAComInfoSwap)
{
    // The two numbers are what the host leaves in the counters between the first request and its
    // answer.
    struct Swap {
        const char *name;
        int32_t framesPlanned, framesDone;
        bool fresh;  // a new record, or the same one with its counters overwritten
    };
    // Planned 1 and done 7 would retire the job after its first frame if the driver took its
    // progress from the record, and counting on from INT32_MAX would overflow. The checks below
    // expect 2 planned and 1 done whatever was written, so the driver's own progress must
    // overwrite the host's numbers.
    const Swap swaps[] = {
        {"fresh record, counters 0", 0, 0, true},
        {"fresh record, counters as if done", 1, 7, true},
        {"same record, counters overwritten", 1, 1, false},
        {"same record, huge counters", INT32_MIN, INT32_MAX, false},
    };
    for (const Swap &w : swaps) {
        SCOPED_TRACE(w.name);
        // Each case gets its own driver, so no job or image value is left from the one before. The
        // assignment destroys the old driver, and log.driver has to follow because the callback
        // recorder dereferences it.
        driver = std::make_unique<Delta_DVP_Series>();
        driver->SetComInfo(&info);
        log.driver = driver.get();
        dvp::Access(*driver).QueueRead(Job(AreaD, 4090, 10, 1, 3, 33));
        dvp::Access(*driver).QueueRead(ReadD0());
        ASSERT_NE(driver->ComCommunication(), nullptr);

        // The copy carries the station, the limits and the other settings over, so that only the
        // counters differ from the record in use.
        ComInfo other = info;
        ComInfo &now = w.fresh ? other : info;
        now.framesPlanned = w.framesPlanned;
        now.framesDone = w.framesDone;
        driver->SetComInfo(&now);
        EXPECT_EQ(Answer(":01030C000100020003000400050006DB\r\n")->resultCode, 1);
        EXPECT_EQ(dvp::Access(*driver).ReadList().first().clientId, 33);  // not retired
        EXPECT_EQ(now.framesPlanned, 2);
        EXPECT_EQ(now.framesDone, 1);
        SendFrame *second = driver->ComCommunication();
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second->request, QByteArray(":01039000000468\r\n"));
        EXPECT_EQ(Answer(":0103080007000800090010CC\r\n")->resultCode, 1);
        EXPECT_EQ(dvp::Access(*driver).ReadList().last().clientId, 33);  // retired: rotated
        EXPECT_EQ(dvp::Access(*driver).Image().d[4096], 7);
        EXPECT_EQ(now.framesDone, 2);
        // The driver works on the record it was given and not on a copy, and other ends with this
        // pass of the loop, so the driver is pointed back at info first.
        driver->SetComInfo(&info);
    }
}

// D4094 to D4097 go out as two registers on each side of D4096. The first half is acknowledged and
// the second fails for good, which ends the whole job: no frame of it may stay behind to be sent
// in the name of the next one.
TEST_F(ReplyTest, SplitWriteGivenUpDiscardsItsSecondFrame)
{
    info.retryLimit = 0;
    PlcVar write = Job(AreaD, 4094, 4, 1, 0, 21);
    write.direction = 1;
    // Two bytes for each register, low byte first, so these are 1, 2, 3 and 4. The length is
    // passed because the bytes contain zeros, at which a plain C string would end.
    write.data = QByteArray("\x01\x00\x02\x00\x03\x00\x04\x00", 8);
    dvp::Access(*driver).QueueWrite(write);
    dvp::Access(*driver).QueueWrite(WriteD100(22));

    ASSERT_NE(driver->ComCommunication(), nullptr);
    // Both frames are built when the job is picked, before the first one is answered.
    EXPECT_EQ(dvp::Access(*driver).Frames().size(), 2);
    // The answer to function 10 repeats the start address and the register count but not the data:
    // 1FFE and 2 here, 9000 and 2 for the other half.
    EXPECT_EQ(Answer(":01101FFE0002D0\r\n")->resultCode, 1);
    ASSERT_NE(driver->ComCommunication(), nullptr);
    EXPECT_EQ(Answer(":0110900000025E\r\n")->resultCode, 11);  // LRC wrong
    EXPECT_TRUE(dvp::Access(*driver).Frames().isEmpty());
    EXPECT_EQ(dvp::Access(*driver).FinishedJob().clientId, 21);
    EXPECT_TRUE(
        dvp::Access(*driver).WriteList().isEmpty());  // single-station: the queued write went too
}

// The same split write with both halves acknowledged. The job leaves the write list after the
// second answer, and the finished record identifies it by clientId 21 but no longer carries its
// data.
TEST_F(ReplyTest, SplitWriteCompletes)
{
    PlcVar write = Job(AreaD, 4094, 4, 1, 0, 21);
    write.direction = 1;
    write.data = QByteArray("\x01\x00\x02\x00\x03\x00\x04\x00", 8);
    dvp::Access(*driver).QueueWrite(write);
    ASSERT_NE(driver->ComCommunication(), nullptr);
    EXPECT_EQ(Answer(":01101FFE0002D0\r\n")->resultCode, 1);
    ASSERT_NE(driver->ComCommunication(), nullptr);
    PlcVar *done = Answer(":0110900000025D\r\n");
    EXPECT_EQ(done->resultCode, 1);
    EXPECT_EQ(done->clientId, 21);
    EXPECT_TRUE(done->data.isEmpty());
    EXPECT_TRUE(dvp::Access(*driver).WriteList().isEmpty());
    EXPECT_EQ(dvp::Access(*driver).Image().d[4097], 4);
}

// What one reply must give on either path. A failure is 10 (LRC or station), 40 (silence) or 70
// (length) plus the requester step, and 100 more when relayed: silence for clientKind 11 is 40 +
// 12 = 52, or 152. A good reply takes no step and gives 1 or 100.
struct CodeCase {
    int32_t clientKind;
    const char *reply;
    int32_t local;
    int32_t relayed;
};

// The requester step: clientKind + 1 for 0..11, 1 for anything else.
const CodeCase kCodes[] = {
    {5, kGood, 1, 100},      {5, kSilence, 46, 146},      {5, kShort, 76, 176},
    {5, kBadLrc, 16, 116},   {5, kOtherStation, 16, 116}, {12, kGood, 1, 100},
    {12, kSilence, 41, 141}, {12, kShort, 71, 171},       {12, kBadLrc, 11, 111},
    {-1, kGood, 1, 100},     {-1, kSilence, 41, 141},     {-1, kShort, 71, 171},
    {-1, kBadLrc, 11, 111},  {0, kSilence, 41, 141},      {11, kSilence, 52, 152},
    {11, kShort, 82, 182},   {11, kBadLrc, 22, 122},
};

// The null reply is replaced by a word because streaming a null character pointer is undefined.
void PrintTo(const CodeCase &c, std::ostream *os)
{
    *os << "clientKind " << c.clientKind << " reply " << (c.reply ? c.reply : "(none)");
}

// The bool selects the path, so each row of kCodes runs twice: once local, once relayed.
class ResultCodes : public LoopTest,
                    public ::testing::WithParamInterface<std::tuple<CodeCase, bool>> {};

TEST_P(ResultCodes, ByOutcomePathAndRequester)
{
    const CodeCase &c = std::get<0>(GetParam());
    const bool relayed = std::get<1>(GetParam());
    info.retryLimit = 0;
    info.localNode = 3;
    PlcVar read = ReadD0(c.clientKind);
    // A job is relayed when its ownerNode differs from info.localNode: 4 against 3 is relayed, 3
    // against 3 is local.
    read.ownerNode = relayed ? 4 : 3;
    dvp::Access(*driver).QueueRead(read);
    ASSERT_NE(driver->ComCommunication(), nullptr);
    PlcVar *done = c.reply ? Answer(c.reply) : Silence();
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->resultCode, relayed ? c.relayed : c.local)
        << "clientKind " << c.clientKind << (relayed ? " relayed" : " local");
    // Only the local path stores what a reply carries.
    EXPECT_EQ(dvp::Access(*driver).Image().d[0], (!relayed && c.reply == kGood) ? 0x1234 : 0);
}

INSTANTIATE_TEST_SUITE_P(Table, ResultCodes,
                         ::testing::Combine(::testing::ValuesIn(kCodes), ::testing::Bool()));

// A relayed write is finished by its echo like a local one and leaves the write list, but it
// reports 100 and its reply must not touch this node's image.
TEST_F(ReplyTest, RelayedWriteAcknowledgedWith100)
{
    info.localNode = 3;
    PlcVar write = WriteD100(1);
    write.ownerNode = 9;
    dvp::Access(*driver).QueueWrite(write);
    ASSERT_NE(driver->ComCommunication(), nullptr);
    dvp::Access(*driver).Image().d[100] = 0;  // what the build stored; the reply must not store
    EXPECT_EQ(Answer(frames::kWriteD100)->resultCode, 100);
    EXPECT_EQ(dvp::Access(*driver).Image().d[100], 0);
    EXPECT_TRUE(dvp::Access(*driver).WriteList().isEmpty());
}

// Entries with the same clientKind and clientId, here 2 and 8, are blocks of one request. Retiring
// the first finds the second still queued and stays quiet; the callback comes when none is left.
// The reply names no address, so kGood answers the read of D10 as well.
TEST_F(ReplyTest, BlocksOfOneRequestGetOneCallbackWhenTheLastIsRetired)
{
    dvp::Access(*driver).QueueOnceRead(ReadD0(2, 8));
    dvp::Access(*driver).QueueOnceRead(Job(AreaD, 10, 1, 1, 2, 8));
    EXPECT_EQ(Serve(kGood), 1);
    EXPECT_TRUE(log.calls.empty());
    EXPECT_EQ(Serve(kGood), 1);
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.calls[0].tag, 77);
    EXPECT_EQ(log.calls[0].clientKind, 2);
    EXPECT_EQ(log.calls[0].clientId, 8);
    EXPECT_EQ(log.calls[0].status, 1);
    EXPECT_TRUE(log.calls[0].listMutexFree);
    EXPECT_TRUE(dvp::Access(*driver).OnceReadList().isEmpty());
}

// With a limit of 1 the first silence is retried and the second ends the job with 41 + 2 = 43. The
// request is told once with status 2, although two of its blocks were queued.
TEST_F(ReplyTest, FailedBlockEndsItsRequestOnce)
{
    info.retryLimit = 1;
    // Giving up then clears the failed station alone; in single-station mode the request of
    // station 2 would be dropped as well.
    info.multiStation = 1;
    dvp::Access(*driver).QueueOnceRead(ReadD0(2, 8));
    dvp::Access(*driver).QueueOnceRead(Job(AreaD, 10, 1, 1, 2, 8));
    dvp::Access(*driver).QueueOnceRead(ReadD0(2, 9, 2));
    EXPECT_EQ(Serve(kSilence), 0);
    EXPECT_TRUE(log.calls.empty());  // still retried
    EXPECT_EQ(Serve(kSilence), 43);  // clientKind 2
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.calls[0].clientId, 8);
    EXPECT_EQ(log.calls[0].status, 2);
    EXPECT_TRUE(log.calls[0].listMutexFree);
    // The sibling block went with it; the other station's request stays.
    ASSERT_EQ(dvp::Access(*driver).OnceReadList().size(), 1);
    EXPECT_EQ(dvp::Access(*driver).OnceReadList().first().clientId, 9);
}

TEST_F(ReplyTest, EveryDroppedRequestIsToldOnce)
{
    info.retryLimit = 0;
    info.localNode = 3;
    // The helpers leave ownerNode at its default, which would make the jobs relayed once localNode
    // is 3, and relayed requests get no callback.
    auto local = [](PlcVar v) {
        v.ownerNode = 3;
        return v;
    };
    dvp::Access(*driver).QueueOnceRead(local(ReadD0(2, 8)));
    dvp::Access(*driver).QueueOnceRead(local(ReadD0(3, 1)));
    dvp::Access(*driver).QueueOnceRead(local(Job(AreaD, 10, 1, 1, 3, 1)));
    PlcVar relayed = ReadD0(4, 4);
    relayed.ownerNode = 6;
    dvp::Access(*driver).QueueOnceRead(relayed);
    dvp::Access(*driver).QueueOnceRead(local(Job(AreaD, 20, 1, 1, 3, 2)));
    // Queued last but served first, since pending writes go ahead of the reads. The 41 below
    // proves it: a read of clientKind 2 would have given 43.
    dvp::Access(*driver).QueueWrite(local(WriteD100(5)));

    // The write fails for good: the whole queue of the station goes, each local request is told
    // once with status 2, the relayed one not at all.
    EXPECT_EQ(Serve(kSilence), 41);
    EXPECT_TRUE(dvp::Access(*driver).OnceReadList().isEmpty());
    EXPECT_TRUE(dvp::Access(*driver).WriteList().isEmpty());
    ASSERT_EQ(log.calls.size(), 3u);
    // The callbacks follow the queue order. Request 3/1 had two blocks and appears once, the
    // relayed 4/4 is left out, and the write itself is not reported through the callback.
    const std::pair<int32_t, int32_t> told[] = {{2, 8}, {3, 1}, {3, 2}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(log.calls[i].clientKind, told[i].first);
        EXPECT_EQ(log.calls[i].clientId, told[i].second);
        EXPECT_EQ(log.calls[i].status, 2);
        EXPECT_TRUE(log.calls[i].listMutexFree);
    }
}

// Neither way out of the queue calls back: the first entry completes with 100, the second is given
// up with 100 + 41 + 2 = 143.
TEST_F(ReplyTest, RelayedOneShotReadsHaveNoCallback)
{
    info.retryLimit = 0;
    info.localNode = 3;
    PlcVar a = ReadD0(2, 8);
    a.ownerNode = 1;
    dvp::Access(*driver).QueueOnceRead(a);
    dvp::Access(*driver).QueueOnceRead(a);
    EXPECT_EQ(Serve(kGood), 100);
    EXPECT_EQ(Serve(kSilence), 143);
    EXPECT_TRUE(log.calls.empty());
}

// The callback runs inside DataCom and calls back into the driver, so the one-shot list can grow
// while a job is being retired. The list mutex must be free by then, and an entry added there must
// be served like any other.
TEST_F(ReplyTest, CallbackMayQueueTheNextOneShotRead)
{
    int queued = 0;
    log.onCall = [&](const CallbackCall &) {
        // The ids after the first read are 9, 10 and 11. The third callback builds 11 but does not
        // queue it, as queued is then 3, so three reads with ids 8, 9 and 10 are served and the
        // list ends empty.
        PlcVar next = Job(AreaD, 0, 0, 1, 2, 8 + ++queued);
        next.addressText = "0";
        next.count = 1;
        if (queued < 3)
            driver->AddListOnceReadVar(&next, 0);
    };
    dvp::Access(*driver).QueueOnceRead(ReadD0(2, 8));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Serve(kGood), 1);
    ASSERT_EQ(log.calls.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(log.calls[i].clientId, int32_t(8 + i));
        EXPECT_EQ(log.calls[i].status, 1);
        EXPECT_TRUE(log.calls[i].listMutexFree);
    }
    EXPECT_TRUE(dvp::Access(*driver).OnceReadList().isEmpty());
}

// In single-station mode a give-up does not look at station numbers: the entries for station 5 go
// along with the failed write of station 1. The cyclic reads stay, in their order.
TEST_F(ReplyTest, SingleStationGiveUpEmptiesBothQueues)
{
    info.retryLimit = 0;
    dvp::Access(*driver).QueueWrite(WriteD100(1));
    dvp::Access(*driver).QueueWrite(WriteD100(2, 5));
    dvp::Access(*driver).QueueOnceRead(ReadD0(1, 1, 5));
    dvp::Access(*driver).QueueRead(ReadD0(0, 1));
    dvp::Access(*driver).QueueRead(ReadD0(0, 2));
    EXPECT_EQ(Serve(kSilence), 41);
    EXPECT_TRUE(dvp::Access(*driver).WriteList().isEmpty());
    EXPECT_TRUE(dvp::Access(*driver).OnceReadList().isEmpty());
    ASSERT_EQ(dvp::Access(*driver).ReadList().size(), 2);
    EXPECT_EQ(dvp::Access(*driver).ReadList().at(0).clientId, 1);
    EXPECT_EQ(dvp::Access(*driver).ReadList().at(1).clientId, 2);
    EXPECT_EQ(dvp::Access(*driver).FinishedJob().clientId, 1);
}

// The failing job is the one-shot read of station 3. Everything station 3 has in the one-shot and
// the write list goes, and the entries of stations 2 and 4 keep their order.
TEST_F(ReplyTest, MultiStationGiveUpDropsOnlyThatStation)
{
    info.retryLimit = 0;
    info.multiStation = 1;
    dvp::Access(*driver).QueueOnceRead(Job(AreaD, 0, 1, 3, 1, 1));
    dvp::Access(*driver).QueueOnceRead(Job(AreaD, 0, 1, 2, 1, 2));
    dvp::Access(*driver).QueueOnceRead(Job(AreaD, 5, 1, 3, 1, 3));
    dvp::Access(*driver).QueueOnceRead(Job(AreaD, 6, 1, 4, 1, 4));
    for (int32_t station : {3, 2, 3, 4})
        dvp::Access(*driver).QueueWrite(WriteD100(10 + station, station));
    // Without this the waiting writes would go first, and the failing job would be a write with
    // code 41 instead of the read with 42.
    dvp::Access(*driver).SetWriteStreak(5);  // the one-shot reads' turn
    ASSERT_NE(driver->ComCommunication(), nullptr);
    EXPECT_EQ(dvp::Access(*driver).JobKind(), JobOnceRead);
    EXPECT_EQ(Silence()->resultCode, 42);  // clientKind 1

    ASSERT_EQ(dvp::Access(*driver).OnceReadList().size(), 2);
    EXPECT_EQ(dvp::Access(*driver).OnceReadList().at(0).clientId, 2);
    EXPECT_EQ(dvp::Access(*driver).OnceReadList().at(1).clientId, 4);
    ASSERT_EQ(dvp::Access(*driver).WriteList().size(), 2);
    EXPECT_EQ(dvp::Access(*driver).WriteList().at(0).station, 2);
    EXPECT_EQ(dvp::Access(*driver).WriteList().at(1).station, 4);
    EXPECT_EQ(dvp::Access(*driver).FinishedJob().station, 3);
}

// othersDropped tells what happens to a second request for the same station: true when the give-up
// clears the station's queue, false when only the failed request goes.
struct RefusalCase {
    const char *name;
    bool multiStation;
    int32_t retryLimit;
    std::vector<const char *> replies;  // to a one-shot read of station 1
    bool othersDropped;
};

// A complete refusal from the station asked shows that it is alive, so its other jobs stay. Only
// the reply that ends the job counts: silence followed by a refusal keeps the queue, a refusal
// followed by silence clears it. A refusal from station 3 or one without its line feed is an
// ordinary failure.
const RefusalCase kRefusals[] = {
    {"single-station, refused", false, 0, {kRefusal}, false},
    {"multi-station, refused", true, 0, {kRefusal}, false},
    {"refused after silence", false, 1, {kSilence, kRefusal}, false},
    {"silence after a refusal", false, 1, {kRefusal, kSilence}, true},
    {"garbage after a refusal", true, 1, {kRefusal, kBadLrc}, true},
    {"another station's refusal", false, 0, {":03830278\r\n"}, true},
    {"refusal cut short", false, 0, {":0183027A\r"}, true},
};

// Cases print by name.
void PrintTo(const RefusalCase &c, std::ostream *os)
{
    *os << c.name;
}

class Refusals : public LoopTest, public ::testing::WithParamInterface<RefusalCase> {};

// Request 8 has two blocks and request 9 waits behind it for the same station. Request 8 ends in
// each case; what differs is whether 9 survives in the list or is dropped and told too.
TEST_P(Refusals, ALiveStationKeepsItsQueue)
{
    const RefusalCase &c = GetParam();
    info.retryLimit = c.retryLimit;
    info.multiStation = c.multiStation ? 1 : 0;
    dvp::Access(*driver).QueueOnceRead(ReadD0(2, 8));
    dvp::Access(*driver).QueueOnceRead(Job(AreaD, 10, 1, 1, 2, 8));  // same request
    dvp::Access(*driver).QueueOnceRead(ReadD0(2, 9));
    PlcVar *done = nullptr;
    // Replies before the last one must leave the job waiting for a resend, so done ends up holding
    // the outcome of the final reply.
    for (const char *reply : c.replies) {
        ASSERT_NE(driver->ComCommunication(), nullptr);
        done = reply ? Answer(reply) : Silence();
    }
    ASSERT_NE(done, nullptr);
    EXPECT_GT(done->resultCode, 1) << c.name;  // given up with its code all the same
    // The refused request ends (with its other block) and is told once.
    ASSERT_GE(log.calls.size(), 1u) << c.name;
    EXPECT_EQ(log.calls[0].clientId, 8) << c.name;
    EXPECT_EQ(log.calls[0].status, 2) << c.name;
    if (c.othersDropped) {
        EXPECT_TRUE(dvp::Access(*driver).OnceReadList().isEmpty()) << c.name;
        EXPECT_EQ(log.calls.size(), 2u) << c.name;
    } else {
        ASSERT_EQ(dvp::Access(*driver).OnceReadList().size(), 1) << c.name;
        EXPECT_EQ(dvp::Access(*driver).OnceReadList().first().clientId, 9) << c.name;
        EXPECT_EQ(log.calls.size(), 1u) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Rule, Refusals, ::testing::ValuesIn(kRefusals));

// The rule for refusals holds for cyclic reads too. With silence in place of the refusal,
// single-station mode would have emptied the write list.
TEST_F(ReplyTest, RefusedCyclicReadKeepsTheWrites)
{
    info.retryLimit = 0;
    dvp::Access(*driver).QueueRead(ReadD0());
    dvp::Access(*driver).QueueWrite(WriteD100(1));
    dvp::Access(*driver).SetWriteStreak(5);  // the read list's turn
    ASSERT_NE(driver->ComCommunication(), nullptr);
    EXPECT_EQ(dvp::Access(*driver).JobKind(), JobRead);
    EXPECT_EQ(Answer(kRefusal)->resultCode, 71);
    EXPECT_EQ(dvp::Access(*driver).WriteList().size(), 1);
}

// With three cyclic reads in the list, the flag comes with the fourth good one, when the list has
// gone round and its first entry has been served again. The four writes and one-shot reads served
// before them leave the cycle position alone.
TEST_F(ReplyTest, ReadCycleCountsOnlyCyclicReads)
{
    for (int i = 0; i < 3; ++i)
        dvp::Access(*driver).QueueRead(ReadD0(0, i));
    dvp::Access(*driver).QueueWrite(WriteD100(1));
    dvp::Access(*driver).QueueWrite(WriteD100(2));
    dvp::Access(*driver).QueueOnceRead(ReadD0(1, 1));
    dvp::Access(*driver).QueueOnceRead(ReadD0(1, 2));
    info.readCycleDone = 0;
    // Served: two writes, two one-shot reads, then the read list.
    const char *const replies[] = {
        frames::kWriteD100, frames::kWriteD100, kGood, kGood, kGood, kGood, kGood, kGood};
    // One digit for each job served, so a mismatch shows at which job the flag changed.
    std::string flags;
    for (const char *reply : replies) {
        EXPECT_EQ(Serve(reply), 1);
        flags += char('0' + info.readCycleDone);
    }
    EXPECT_EQ(flags, "00000001");  // the fourth cyclic read, not the fourth job
    EXPECT_EQ(dvp::Access(*driver).ReadCyclePos(), 0);
}

// Starts from a leftover flag and position. One failed attempt, still to be retried (code 0),
// clears both; after that a list of two needs three good reads in a row, hence 001.
TEST_F(ReplyTest, ReadCycleRestartsAfterAFailureAndIgnoresRelayedReads)
{
    info.readCycleDone = 1;
    dvp::Access(*driver).SetReadCyclePos(2);
    dvp::Access(*driver).QueueRead(ReadD0(0, 1));
    dvp::Access(*driver).QueueRead(ReadD0(0, 2));
    EXPECT_EQ(Serve(kSilence), 0);
    EXPECT_EQ(info.readCycleDone, 0);
    EXPECT_EQ(dvp::Access(*driver).ReadCyclePos(), 0);
    std::string flags;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Serve(kGood), 1);
        flags += char('0' + info.readCycleDone);
    }
    EXPECT_EQ(flags, "001");

    // Reads relayed for another node do not read this node's list through.
    info.readCycleDone = 0;
    // The queued reads belong to the default node, so changing localNode turns the same entries
    // into relayed ones. Four good replies are more than the three that would complete a cycle if
    // they counted.
    info.localNode = 5;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Serve(kGood), 100);
    EXPECT_EQ(info.readCycleDone, 0);
    EXPECT_EQ(dvp::Access(*driver).ReadCyclePos(), 0);
}

// The answer arrives after the list it was read from has been replaced. It finishes the job that
// was sent, with that job's id and values, but must not move an entry of the new list, whose head
// has not been served yet.
TEST_F(ReplyTest, ReadFromARebuiltListNeitherRotatesNorCounts)
{
    info.readCycleDone = 0;
    dvp::Access(*driver).QueueRead(ReadD0(0, 1));
    ASSERT_NE(driver->ComCommunication(), nullptr);
    {
        // What a rebuild does while the read is on the wire: the old list goes, a new one comes.
        QList<VarDef *> none;
        // An empty definition list clears the read list while the job on the wire stays pending;
        // the entries queued next play the new list.
        driver->ReCreatReadVarList(&none);
        dvp::Access(*driver).QueueRead(ReadD0(0, 2));
        dvp::Access(*driver).QueueRead(ReadD0(0, 3));
        dvp::Access(*driver).SetReadCyclePos(0);
    }
    PlcVar *done = Answer(kGood);
    EXPECT_EQ(done->resultCode, 1);
    EXPECT_EQ(done->clientId, 1);  // the job served, not the new list's head
    EXPECT_EQ(dvp::Access(*driver).ReadList().at(0).clientId, 2);
    EXPECT_EQ(dvp::Access(*driver).ReadList().at(1).clientId, 3);
    EXPECT_EQ(dvp::Access(*driver).ReadCyclePos(), 0);
    EXPECT_EQ(dvp::Access(*driver).Image().d[0], 0x1234);  // its values still count

    // The next reads come from the new list and rotate it.
    EXPECT_EQ(Serve(kGood), 1);
    EXPECT_EQ(dvp::Access(*driver).FinishedJob().clientId, 2);
    EXPECT_EQ(dvp::Access(*driver).ReadList().at(0).clientId, 3);
    // The position is 1 after this read alone, so the late answer was not counted.
    EXPECT_EQ(dvp::Access(*driver).ReadCyclePos(), 1);
}

// The station to clear comes from the job that was served, 7, and not from the head of the new
// read list, which is 1. The write for station 7 goes, the one for station 1 stays, and the new
// read list is left as it is.
TEST_F(ReplyTest, GiveUpOfAReadFromARebuiltListPrunesItsStation)
{
    info.retryLimit = 0;
    info.multiStation = 1;
    dvp::Access(*driver).QueueRead(ReadD0(0, 1, 7));
    ASSERT_NE(driver->ComCommunication(), nullptr);
    QList<VarDef *> none;
    driver->ReCreatReadVarList(&none);
    dvp::Access(*driver).QueueRead(ReadD0(0, 2, 1));
    dvp::Access(*driver).QueueWrite(WriteD100(1, 7));
    dvp::Access(*driver).QueueWrite(WriteD100(2, 1));
    PlcVar *done = Silence();
    EXPECT_EQ(done->resultCode, 41);
    EXPECT_EQ(done->station, 7);
    ASSERT_EQ(dvp::Access(*driver).WriteList().size(), 1);
    EXPECT_EQ(dvp::Access(*driver).WriteList().first().station, 1);
    EXPECT_EQ(dvp::Access(*driver).ReadList().size(), 1);
}

}  // namespace
