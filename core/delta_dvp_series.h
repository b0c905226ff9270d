// The one driver object: the host hooks, and three parts that each own their state: the job
// queues with their lock (core/job_queues.h, which states the lock order), the local copy with
// its own (core/local_copy.h), and the request in flight, the communication thread's alone
// (core/request_in_flight.h).
#ifndef DVP_DELTA_DVP_SERIES_H
#define DVP_DELTA_DVP_SERIES_H

#include "core/job_queues.h"
#include "core/local_copy.h"
#include "core/request_in_flight.h"
#include "dvpdriver.h"

#include <QList>

namespace dvp {

class TestAccess;

}  // namespace dvp

class Delta_DVP_Series {
public:
    DVP_EXPORT Delta_DVP_Series();
    Delta_DVP_Series(const Delta_DVP_Series &) = delete;
    Delta_DVP_Series &operator=(const Delta_DVP_Series &) = delete;

    // Host hooks.
    void SetComInfo(ComInfo *info);
    void RegistCallBackFuncIntf(CallBackFunc func, int32_t context);
    void FlashLocalRegister(int32_t a, int32_t b, int32_t c);
    int32_t QueryFinishFlag() const { return 1; }

    // Request/reply loop (communication thread only).
    SendFrame *ComCommunication();
    PlcVar *DataCom(QByteArray *reply, int32_t length);

    // Lists.
    int32_t AddListReadVar(PlcVar *var);
    int32_t AddListWriteVar(PlcVar *var, int32_t direct);
    int32_t AddListOnceReadVar(PlcVar *var, int32_t direct);
    int32_t ReCreatReadVarList(QList<VarDef *> *defs);

    // Register access.
    int32_t SetRegisterData(const QString &hostText, int32_t areaType, const QString &addressText,
                            int32_t station, const QByteArray &data, int32_t count,
                            int32_t clientKind, int32_t clientId);
    int32_t GetRegisterData(const QString &hostText, int32_t areaType, const QString &addressText,
                            int32_t station, QByteArray &values, int32_t count);

    // Options (driver_options.cpp): 1 applied, 0 unknown or out of range.
    int32_t SetDriverOption(int32_t option, int32_t value);

private:
    friend class dvp::TestAccess;
    using OwedCallback = dvp::OwedCallback;

    // Pick and build (scheduler.cpp): the frames of `job` of that list, appended to the frames
    // in flight; their number, 0 when no builder can serve the job.
    int BuildJobFrames(dvp::QueueState &q, const PlcVar &job, int32_t kind, bool forwarded);

    // Reply handling (reply_handling.cpp), with the queues' lock held. After a good reply:
    // whether the job has a frame still to go. After a failed one: whether the frame goes out
    // again (else the job is given up).
    bool NextFrame();
    bool Resend(dvp::QueueState &q);
    // Takes the served job out of its list, counts the read cycle and owes the one-shot
    // callbacks.
    void RetireServedJob(dvp::QueueState &q, bool good, bool local, QList<OwedCallback> &owed);

    // Whether the bound ComInfo asks for one local copy per station.
    bool MultiStation() const { return comInfo && comInfo->multiStation != 0; }
    // Calls the owed callbacks; caller holds no lock.
    void CallOwed(const QList<OwedCallback> &owed);

    // Set before the loop starts (see the host header); read unlocked.
    ComInfo *comInfo = nullptr;
    CallBackFunc callBackFunc = nullptr;
    int32_t callBackContext = 0;
    int32_t flashRegisters[3] = {0, 0, 0};

    dvp::JobQueues queues;
    dvp::LocalCopy localCopy;
    dvp::RequestInFlight flight;
};

namespace dvp {

// The library's global instance.
Delta_DVP_Series &Driver();

}  // namespace dvp

#endif
