// The write and one-shot lists stop at 1024 entries: what an export does not queue it must say
// so, and what it says it queued must go out (and be called back) exactly once.
#include "lists/registration.h"
#include "loop_fixture.h"
#include "tests/support/ascii_frames.h"

#include <map>
#include <set>

namespace {

using dvp::kListCap;

constexpr int kJobs = 1100;  // more than one list holds
constexpr int kWriteKind = 1, kReadKind = 2;

class FullLists : public LoopTest {
protected:
    void SetUp() override
    {
        LoopTest::SetUp();
        info.writeMode = 2;
    }
    int32_t WriteD(int i)
    {
        const QByteArray value("\x01\x00", 2);
        return driver->SetRegisterData(QString(), AreaD, QString::number(i), 1, value, 1,
                                       kWriteKind, i);
    }
    int32_t OnceReadD(int i, int32_t count = 1)
    {
        PlcVar v;
        v.clientKind = kReadKind;
        v.clientId = i;
        v.areaType = AreaD;
        v.addressText = QString::number(i);
        v.count = count;
        return driver->AddListOnceReadVar(&v, 0);
    }
    // Answers the next frame well: a write with its echo, a read with as many registers as it
    // asks for. The job's identifiers, or (-1, -1) when there is nothing to send.
    std::pair<int32_t, int32_t> ServeGood()
    {
        SendFrame *f = driver->ComCommunication();
        if (!f)
            return {-1, -1};
        const std::pair<int32_t, int32_t> id{f->job.clientKind, f->job.clientId};
        const std::vector<uint8_t> request = support::FrameMessage(f->request);
        EXPECT_EQ(request.size(), 6u);
        QByteArray reply;
        if (f->job.direction == 1) {
            reply = f->request;
        } else {
            const uint8_t n = request.size() == 6 ? request[5] : 0;
            std::vector<uint8_t> message{1, 3, uint8_t(2 * n)};
            message.resize(3 + 2 * n, 0x11);
            reply = support::Frame(message);
        }
        PlcVar *done = driver->DataCom(&reply, reply.size());
        EXPECT_TRUE(done && (done->resultCode == 1 || done->resultCode == 100));
        return id;
    }
};

TEST_F(FullLists, WhatIsRefusedIsSaidAndWhatIsQueuedGoesOutOnce)
{
    // A host that queues more than the lists hold, and queues again what was refused whenever
    // a job is retired.
    std::set<int> writesLeft, readsLeft;
    auto offer = [&] {
        for (auto it = writesLeft.begin(); it != writesLeft.end();)
            it = WriteD(*it) != 0 ? writesLeft.erase(it) : std::next(it);
        for (auto it = readsLeft.begin(); it != readsLeft.end();)
            it = OnceReadD(*it) != 0 ? readsLeft.erase(it) : std::next(it);
    };
    int refusedWrites = 0, refusedReads = 0;
    for (int i = 0; i < kJobs; ++i) {
        if (WriteD(i) == 0) {
            writesLeft.insert(i);
            ++refusedWrites;
        }
        if (OnceReadD(i) == 0) {
            readsLeft.insert(i);
            ++refusedReads;
        }
    }
    EXPECT_EQ(refusedWrites, kJobs - kListCap);
    EXPECT_EQ(refusedReads, kJobs - kListCap);

    // The loop: a null frame may only be the read list's turn (it is empty); a second one in a
    // row means nothing is left.
    std::map<int, int> writesSent;
    int nulls = 0;
    for (int turns = 0; turns < 4 * kJobs && nulls < 2; ++turns) {
        const auto id = ServeGood();
        nulls = id.first < 0 ? nulls + 1 : 0;
        if (id.first == kWriteKind)
            ++writesSent[id.second];
        offer();
    }
    EXPECT_TRUE(writesLeft.empty());
    EXPECT_TRUE(readsLeft.empty());
    ASSERT_EQ(writesSent.size(), size_t(kJobs));
    for (const auto &w : writesSent)
        EXPECT_EQ(w.second, 1) << "write D" << w.first;
    std::map<int, int> callbacks;
    for (const CallbackCall &c : log.calls) {
        EXPECT_EQ(c.clientKind, kReadKind);
        EXPECT_EQ(c.status, 1);
        ++callbacks[c.clientId];
    }
    ASSERT_EQ(callbacks.size(), size_t(kJobs));
    for (const auto &c : callbacks)
        EXPECT_EQ(c.second, 1) << "one-shot read " << c.first;
}

TEST_F(FullLists, AFullListTakesNothingInPart)
{
    for (int i = 0; i < kListCap - 2; ++i) {
        ASSERT_NE(WriteD(i), 0);
        ASSERT_NE(OnceReadD(i), 0);
    }
    const auto &writes = dvp::Access(*driver).WriteList();
    const auto &reads = dvp::Access(*driver).OnceReadList();

    // Three registers in blocks of one do not fit in two places: nothing of them is queued.
    info.maxPerRequest = 1;
    const QByteArray three("\x01\x00\x02\x00\x03\x00", 6);
    EXPECT_EQ(driver->SetRegisterData(QString(), AreaD, QStringLiteral("5000"), 1, three, 3,
                                      kWriteKind, 9000),
              0);
    EXPECT_EQ(writes.size(), kListCap - 2);
    EXPECT_EQ(OnceReadD(5000, 3), 0);
    EXPECT_EQ(reads.size(), kListCap - 2);
    // A write folded into a pending one takes no place and still says how full the list is;
    // two that fit are taken.
    EXPECT_EQ(WriteD(7), kListCap - 2);
    EXPECT_EQ(driver->SetRegisterData(QString(), AreaD, QStringLiteral("5000"), 1, three, 2,
                                      kWriteKind, 9001),
              kListCap);
    EXPECT_EQ(OnceReadD(5000, 2), kListCap);

    // Full: a new write is dropped, and AddListWriteVar says so with 0.
    PlcVar w = support::WriteVar(AreaD, 7000, 1, QByteArray(2, '\0'), 1);
    EXPECT_EQ(driver->AddListWriteVar(&w, 0), 0);
    EXPECT_EQ(writes.size(), kListCap);
    EXPECT_EQ(OnceReadD(6000), 0);
    EXPECT_EQ(reads.size(), kListCap);
}

}  // namespace
