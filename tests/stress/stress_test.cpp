// The request/reply loop against an in-process PLC while four host threads queue writes and
// one-shot reads, write and read values and rebuild the read list, as the calling contract
// allows; the callback queues a new one-shot read now and then. Built and run under
// ThreadSanitizer (scripts/tsan.sh): the run must end with no report, no deadlock (a watchdog
// ends the process with a message rather than letting it hang), every one-shot request
// answered by exactly one callback, and, once everything is drained and read again, the image
// holding the PLC's values.
#include "core/test_access.h"
#include "literal_plc.h"

#include <gtest/gtest.h>

#include <QMutexLocker>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using namespace dvp;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kOpsPerThread = 1500;
constexpr int kCallbackQueueBudget = 150;
constexpr int kOnceReadKind = 1;
constexpr int kCallbackReadKind = 7;

struct Variable {
    int32_t area;
    const char *text;
    int32_t count;  // VarDef count: bits, registers, counters
};

// Read set A covers every element the host threads write; set B is another layout.
const std::vector<Variable> kSetA = {
    {AreaD, "0", 40},    {AreaD, "100", 200}, {AreaD, "4090", 12}, {AreaM, "1530", 20},
    {AreaM, "100", 100}, {AreaY, "0", 16},    {AreaTWord, "0", 8}, {AreaCDword, "200", 12},
};
const std::vector<Variable> kSetB = {
    {AreaD, "50", 10},
    {AreaM, "0", 64},
    {AreaX, "0", 32},
    {AreaCDword, "210", 2},
};

struct Stress {
    std::unique_ptr<Delta_DVP_Series> driver = std::make_unique<Delta_DVP_Series>();
    ComInfo info{};
    LiteralPlc plc;
    std::atomic<bool> hostsDone{false};
    std::atomic<bool> stop{false};
    std::atomic<long> transactions{0};
    std::atomic<long> hostOps{0};
    std::atomic<int> callbackQueued{0};
    std::mutex callbacksMutex;
    std::map<std::pair<int, int>, std::vector<int>> callbacks;  // (kind, id) -> statuses
    std::atomic<int> onceRequests{0};
    std::atomic<int> nextCallbackId{0};
};

Stress *g_stress = nullptr;

void Callback(int32_t tag, int32_t clientKind, int32_t clientId, int32_t status)
{
    Stress &s = *g_stress;
    EXPECT_EQ(tag, 5);
    {
        std::lock_guard<std::mutex> lock(s.callbacksMutex);
        s.callbacks[{clientKind, clientId}].push_back(status);
    }
    // A host's requester asks again from its callback (the lists are unlocked by now).
    if (clientKind == kOnceReadKind && clientId % 5 == 0
        && s.callbackQueued.fetch_add(1) < kCallbackQueueBudget) {
        PlcVar v;
        v.clientKind = kCallbackReadKind;
        v.clientId = s.nextCallbackId.fetch_add(1);
        v.areaType = AreaD;
        v.addressText = QStringLiteral("4094");
        v.count = 4;
        if (s.driver->AddListOnceReadVar(&v, 0) > 0)
            s.onceRequests.fetch_add(1);
    }
}

void Rebuild(Delta_DVP_Series &d, const std::vector<Variable> &set)
{
    std::vector<VarDef> defs(set.size());
    QList<VarDef *> list;
    for (size_t i = 0; i < set.size(); ++i) {
        defs[i].areaType = uint8_t(set[i].area);
        defs[i].station = 1;
        defs[i].addressText = QString::fromLatin1(set[i].text);
        defs[i].count = set[i].count;
        list.append(&defs[i]);
    }
    d.ReCreatReadVarList(&list);
}

int ListSize(Delta_DVP_Series &d, const QList<PlcVar> &list)
{
    QMutexLocker lock(&dvp::Access(d).ListMutex());
    return list.size();
}

// One request/reply round; every 37th reply is lost so retries and the link-down paths run
// under load, never twice in a row (retryLimit 3 is never reached).
bool Round(Stress &s)
{
    SendFrame *f = s.driver->ComCommunication();
    if (!f)
        return false;
    const long n = s.transactions.fetch_add(1) + 1;
    QByteArray reply = s.plc.Answer(f->request.left(f->requestLength));
    if (n % 37 == 0 && f->replyLength > 0)
        reply.clear();
    const PlcVar *done = s.driver->DataCom(&reply, reply.size());
    EXPECT_NE(done, nullptr);
    if (done) {
        const int32_t c = done->resultCode;
        EXPECT_TRUE(c == 0 || c == 1) << "result code " << c;
    }
    return true;
}

void CommunicationLoop(Stress &s)
{
    while (!s.stop.load()) {
        if (!Round(s))
            std::this_thread::yield();
    }
}

void Writer(Stress &s)
{
    std::mt19937 rng(1);
    for (int i = 0; i < kOpsPerThread; ++i) {
        PlcVar w;
        w.clientKind = 2;
        w.clientId = i;
        w.direction = 1;
        w.areaType = AreaD;
        w.station = 1;
        w.address = 100 + int32_t(rng() % 100);
        w.count = 1 + int32_t(rng() % 4);
        for (int k = 0; k < w.count; ++k) {
            w.data.append(char(i & 0xFF));
            w.data.append(char(k));
        }
        const bool direct =
            i % 7 == 0 && ListSize(*s.driver, dvp::Access(*s.driver).WriteList()) < 600;
        s.driver->AddListWriteVar(&w, direct ? 1 : 0);
        s.hostOps.fetch_add(1);
        if (i % 16 == 0)
            std::this_thread::yield();
    }
}

void OnceReader(Stress &s)
{
    static const struct {
        int32_t area;
        const char *text;
        int32_t count;  // bits, registers, counter halves
    } reads[] = {{AreaD, "0", 20},
                 {AreaM, "1530", 12},
                 {AreaCDword, "200", 6},
                 {AreaD, "4090", 10},
                 {AreaY, "3", 9}};
    for (int i = 0; i < kOpsPerThread; ++i) {
        // Stay well below the list's cap, so that every request is queued and owed a callback.
        while (ListSize(*s.driver, dvp::Access(*s.driver).OnceReadList()) > 400 && !s.stop.load())
            std::this_thread::yield();
        PlcVar v;
        v.clientKind = kOnceReadKind;
        v.clientId = i;
        v.areaType = reads[i % 5].area;
        v.addressText = QString::fromLatin1(reads[i % 5].text);
        v.count = reads[i % 5].count;
        if (s.driver->AddListOnceReadVar(&v, 0) > 0)
            s.onceRequests.fetch_add(1);
        s.hostOps.fetch_add(1);
    }
}

void Registers(Stress &s)
{
    std::mt19937 rng(2);
    const QString h = QStringLiteral("h");
    for (int i = 0; i < kOpsPerThread; ++i) {
        QByteArray values;
        switch (i % 4) {
        case 0: {
            const QByteArray data(2 * 3, char(i));
            s.driver->SetRegisterData(h, AreaD, QString::number(200 + rng() % 97), 1, data, 3, 3,
                                      i);
            break;
        }
        case 1:
            s.driver->SetRegisterData(h, AreaM, QString::number(100 + rng() % 100), 1,
                                      QByteArray(1, char(i & 1)), 1, 3, i);
            break;
        case 2:
            s.driver->SetRegisterData(h, AreaCDword, QString::number(200 + rng() % 11), 1,
                                      QByteArray(4, char(i)), 2, 3, i);
            break;
        default:
            EXPECT_EQ(
                s.driver->GetRegisterData(h, AreaD, QString::number(rng() % 300), 1, values, 16),
                1);
        }
        s.hostOps.fetch_add(1);
    }
}

void Rebuilder(Stress &s)
{
    const QString h = QStringLiteral("h");
    for (int i = 0; i < kOpsPerThread; ++i) {
        if (i % 10 == 0) {
            Rebuild(*s.driver, (i / 10) % 2 ? kSetB : kSetA);
        } else {
            QByteArray values;
            EXPECT_EQ(s.driver->GetRegisterData(h, AreaM, QStringLiteral("1530"), 1, values, 20),
                      1);
            EXPECT_EQ(values.size(), 20);
        }
        s.hostOps.fetch_add(1);
        if (i % 8 == 0)
            std::this_thread::yield();
    }
}

// Fails the run with a message when nothing moves for a while: a deadlock must not hang CI.
void Watchdog(Stress &s, std::atomic<bool> &finished)
{
    long lastTransactions = -1, lastOps = -1;
    auto lastProgress = Clock::now();
    while (!finished.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const long t = s.transactions.load(), o = s.hostOps.load();
        if (t != lastTransactions || o != lastOps) {
            lastTransactions = t;
            lastOps = o;
            lastProgress = Clock::now();
        } else if (Clock::now() - lastProgress > std::chrono::seconds(30)) {
            std::fprintf(stderr,
                         "watchdog: no progress for 30 s (%ld transactions, %ld host operations):"
                         " deadlock or spin\n",
                         t, o);
            std::fflush(stderr);
            std::_Exit(3);
        }
    }
}

uint16_t DAddress(int e)
{
    return uint16_t(e < 4096 ? 0x1000 + e : 0x8000 + e);
}
uint16_t MAddress(int e)
{
    return uint16_t(e < 1536 ? 0x0800 + e : 0xAA00 + e);
}

TEST(Stress, LoopAndFourHostThreads)
{
    Stress s;
    g_stress = &s;
    Delta_DVP_Series &d = *s.driver;
    s.info.maxPerRequest = 16;
    s.info.defaultStation = 1;
    s.info.retryLimit = 3;
    s.info.writeMode = 2;
    s.info.callBackTag = 5;
    d.SetComInfo(&s.info);
    d.RegistCallBackFuncIntf(Callback, 0);
    Rebuild(d, kSetA);

    std::atomic<bool> finished{false};
    std::thread watchdog(Watchdog, std::ref(s), std::ref(finished));
    std::thread loop(CommunicationLoop, std::ref(s));
    const auto started = Clock::now();
    {
        std::vector<std::thread> hosts;
        hosts.emplace_back(Writer, std::ref(s));
        hosts.emplace_back(OnceReader, std::ref(s));
        hosts.emplace_back(Registers, std::ref(s));
        hosts.emplace_back(Rebuilder, std::ref(s));
        for (std::thread &t : hosts)
            t.join();
    }
    // The last layout covers everything written; then let the loop drain the queues.
    Rebuild(d, kSetA);
    while (ListSize(d, dvp::Access(d).WriteList()) > 0
           || ListSize(d, dvp::Access(d).OnceReadList()) > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    s.stop = true;
    loop.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

    // One more pass over the read list with good replies only, on this thread.
    const int reads = ListSize(d, dvp::Access(d).ReadList());
    for (int i = 0; i < 2 * reads + 2; ++i) {
        const SendFrame *f = d.ComCommunication();
        while (f) {
            QByteArray reply = s.plc.Answer(f->request.left(f->requestLength));
            const PlcVar *done = d.DataCom(&reply, reply.size());
            ASSERT_NE(done, nullptr);
            ASSERT_EQ(done->resultCode, 1);
            f = dvp::Access(d).Frames().isEmpty() ? nullptr : &dvp::Access(d).Frames().first();
        }
    }
    finished = true;
    watchdog.join();

    std::printf("stress: %ld transactions, %ld host operations, %d one-shot requests in %.1f s\n",
                s.transactions.load(), s.hostOps.load(), s.onceRequests.load(), seconds);

    // Every one-shot request: exactly one callback, and a good one (no job was given up).
    {
        std::lock_guard<std::mutex> lock(s.callbacksMutex);
        int total = 0;
        for (const auto &c : s.callbacks) {
            EXPECT_EQ(c.second.size(), 1u) << "request " << c.first.first << "/" << c.first.second;
            EXPECT_EQ(c.second.front(), 1) << "request " << c.first.first << "/" << c.first.second;
            total += int(c.second.size());
        }
        EXPECT_EQ(total, s.onceRequests.load());
    }

    // The image holds what the PLC holds, for every element of the final read list.
    const QString h = QStringLiteral("h");
    for (const Variable &v : kSetA) {
        QByteArray values;
        const int32_t halves = v.area == AreaCDword ? 2 * v.count : v.count;
        ASSERT_EQ(d.GetRegisterData(h, v.area, QString::fromLatin1(v.text), 1, values, halves), 1);
        const int first = QString::fromLatin1(v.text).toInt(nullptr, v.area == AreaY ? 8 : 10);
        for (int i = 0; i < v.count; ++i) {
            const int e = first + i;
            SCOPED_TRACE(testing::Message() << "area " << v.area << " element " << e);
            switch (v.area) {
            case AreaD:
                ASSERT_EQ(uint16_t(uint8_t(values[2 * i]) | uint8_t(values[2 * i + 1]) << 8),
                          s.plc.Register(1, DAddress(e)));
                break;
            case AreaTWord:
                ASSERT_EQ(uint16_t(uint8_t(values[2 * i]) | uint8_t(values[2 * i + 1]) << 8),
                          s.plc.Register(1, uint16_t(0x0600 + e)));
                break;
            case AreaM: ASSERT_EQ(values.at(i) == 1, s.plc.Coil(1, MAddress(e))); break;
            case AreaY: ASSERT_EQ(values.at(i) == 1, s.plc.Coil(1, uint16_t(0x0500 + e))); break;
            case AreaCDword: {
                uint32_t got = 0;
                for (int k = 0; k < 4; ++k)
                    got |= uint32_t(uint8_t(values[4 * i + k])) << (8 * k);
                ASSERT_EQ(int32_t(got), s.plc.Counter(1, e - 200));
                break;
            }
            }
        }
    }
    g_stress = nullptr;
}

}  // namespace
