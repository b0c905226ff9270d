// A driver instance and a settings record of the test's own, with jobs put straight into the
// lists and replies written out literally.
#ifndef DVP_TESTS_LOOP_FIXTURE_H
#define DVP_TESTS_LOOP_FIXTURE_H

#include "core/test_access.h"
#include "tests/support/plc_var.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

// Requests and replies of the jobs the loop tests use, station 1, written out by hand.
namespace frames {
// D100 = 1234 (function 06); its answer is the echo.
constexpr const char *kWriteD100 = ":0106106404D2AF\r\n";
// D0, one register, and a reply carrying 0x1234.
constexpr const char *kReadD0 = ":010310000001EB\r\n";
constexpr const char *kReplyD0 = ":0103021234B4\r\n";
// D10, one register (its reply has the shape of kReplyD0).
constexpr const char *kReadD10 = ":0103100A0001E1\r\n";
}  // namespace frames

struct CallbackCall {
    int32_t tag;
    int32_t clientKind;
    int32_t clientId;
    int32_t status;
    bool listMutexFree;
};

// The callback is a plain function: it records into the test that is running.
struct CallbackLog {
    Delta_DVP_Series *driver = nullptr;
    std::vector<CallbackCall> calls;
    std::function<void(const CallbackCall &)> onCall;
};
inline CallbackLog *g_callbackLog = nullptr;

inline void RecordCallback(int32_t tag, int32_t clientKind, int32_t clientId, int32_t status)
{
    CallbackLog *log = g_callbackLog;
    if (!log)
        return;
    bool free = dvp::Access(*log->driver).ListMutex().tryLock();
    if (free)
        dvp::Access(*log->driver).ListMutex().unlock();
    log->calls.push_back({tag, clientKind, clientId, status, free});
    if (log->onCall)
        log->onCall(log->calls.back());
}

class LoopTest : public ::testing::Test {
protected:
    std::unique_ptr<Delta_DVP_Series> driver = std::make_unique<Delta_DVP_Series>();
    ComInfo info{};
    CallbackLog log;

    void SetUp() override
    {
        info.maxPerRequest = 64;
        info.defaultStation = 1;
        info.retryLimit = 3;
        info.localNode = 0;
        info.callBackTag = 77;
        driver->SetComInfo(&info);
        log.driver = driver.get();
        g_callbackLog = &log;
        driver->RegistCallBackFuncIntf(RecordCallback, 0);
    }
    void TearDown() override { g_callbackLog = nullptr; }

public:
    static PlcVar Job(int32_t areaType, int32_t address, int32_t count, int32_t station = 1,
                      int32_t clientKind = 0, int32_t clientId = 0)
    {
        return support::WithClient(support::ReadVar(areaType, address, count, station), clientKind,
                                   clientId);
    }
    // D100 = 1234, the job of frames::kWriteD100.
    static PlcVar WriteD100(int32_t clientId = 0, int32_t station = 1)
    {
        PlcVar v = Job(AreaD, 100, 1, station, 0, clientId);
        v.direction = 1;
        v.data = QByteArray("\xD2\x04", 2);
        return v;
    }
    // D0, one register: the job of frames::kReadD0.
    static PlcVar ReadD0(int32_t clientKind = 0, int32_t clientId = 0, int32_t station = 1)
    {
        return Job(AreaD, 0, 1, station, clientKind, clientId);
    }

protected:
    PlcVar *Answer(const char *reply)
    {
        QByteArray r(reply);
        return driver->DataCom(&r, r.size());
    }
    PlcVar *Silence()
    {
        QByteArray r;
        return driver->DataCom(&r, 0);
    }
    // Picks the next frame (which must exist) and answers it.
    int32_t Serve(const char *reply)
    {
        SendFrame *f = driver->ComCommunication();
        EXPECT_NE(f, nullptr);
        if (!f)
            return -1;
        PlcVar *done = reply ? Answer(reply) : Silence();
        return done ? done->resultCode : -1;
    }
};

#endif
