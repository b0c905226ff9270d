// The one driver object: job lists, frames in flight, the local copy and the scheduler state.
//
// Two locks guard the state that host threads reach: listMutex the job lists and what the
// scheduler keeps about them, and the local copy's own (core/local_copy.h), taken only inside its
// Store and Read and never held while listMutex is asked for: queues before copy. The
// communication thread alone changes
// the frames in flight and the job bookkeeping marked "loop" below, so it reads them unlocked.
#ifndef DVP_DELTA_DVP_SERIES_H
#define DVP_DELTA_DVP_SERIES_H

#include "core/local_copy.h"
#include "dvpdriver.h"
#include "protocol/ascii_codec.h"

#include <QList>
#include <QMutex>

namespace dvp {

enum JobKind : int32_t {
    JobRead = 0,      // the read list
    JobWrite = 1,     // the write list
    JobOnceRead = 2,  // the one-shot read list
    JobNone = 100,    // no job served yet
};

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

    // A host callback owed by the loop; called once listMutex is released, before the loop
    // export returns, so the callback may call any export.
    struct OwedCallback {
        int32_t clientKind;
        int32_t clientId;
        int32_t status;
    };

    // Pick and build (scheduler.cpp): the frames of `job` of that list, appended to
    // SendFrameList; their number, 0 when no builder can serve the job. Caller holds listMutex.
    int BuildJobFrames(const PlcVar &job, int32_t kind, bool forwarded);
    QList<PlcVar> *ListOf(int32_t kind);

    // Reply handling (reply_handling.cpp). After a good reply: the record to return when the
    // job has a frame still to go, else null. After a failed one: the record to return when the
    // frame goes out again, else null (the job is given up).
    PlcVar *AdvanceJob(int32_t code);
    PlcVar *RetryOrGiveUp();
    // Takes the served job out of its list, counts the read cycle and owes the one-shot
    // callbacks; caller holds listMutex.
    void RetireServedJob(bool good, bool local, QList<OwedCallback> &owed);
    // Drops the queued jobs of a station that stopped answering (every job in single-station
    // mode); caller holds listMutex.
    void DropStationJobs(int32_t station, QList<OwedCallback> &owed);

    // Whether the bound ComInfo asks for one local copy per station.
    bool MultiStation() const { return comInfo && comInfo->multiStation != 0; }
    // Copies the frame counts into the bound ComInfo record.
    void MirrorFrameCounts();
    // Ends a one-shot request without success: removes every queued block of `block`'s request
    // (clientKind, clientId) and, for a request of the local node, owes one callback with
    // status 2 unless one is already owed for it. Caller holds listMutex.
    void FailOnceReadRequest(const PlcVar &block, QList<OwedCallback> &owed);
    // Calls the owed callbacks; caller holds no lock.
    void CallOwed(const QList<OwedCallback> &owed);

    // Set before the loop starts (see the host header); read unlocked.
    ComInfo *comInfo = nullptr;
    CallBackFunc callBackFunc = nullptr;
    int32_t callBackContext = 0;
    int32_t flashRegisters[3] = {0, 0, 0};

    QMutex listMutex;

    // listMutex: what SetDriverOption set. The framing new Modbus requests are built in
    // (forwarding records and their answers always keep ASCII), and what the rebuild plans with.
    const dvp::Framing *framing = &dvp::AsciiFraming();
    int32_t readPlan = DriverPlanSpans;
    int64_t charTimeNs = 1041667;
    int64_t turnaroundNs = 5000000;

    // listMutex.
    QList<PlcVar> ReadVarList;
    QList<PlcVar> WriteVarList;
    QList<PlcVar> OnceReadVarList;
    // listMutex: the loop's position in the read list, and whether the last reply failed
    // (SetRegisterData reads it from other threads).
    int32_t readCyclePos = 0;
    bool lastReplyFailed = false;
    // listMutex: bumped by every read-list rebuild; a cyclic read served from an older list
    // does not rotate the new one.
    uint32_t readListGeneration = 0;

    // Its own lock.
    dvp::LocalCopy localCopy;

    // Loop. The head of SendFrameList is the frame in flight; only the loop changes the list.
    QList<SendFrame> SendFrameList;
    // Loop, written while listMutex is held: the record DataCom returns, the kind of the job
    // in flight and the runs of writes and one-shot reads served in a row.
    PlcVar finishedJob;
    int32_t jobKind = dvp::JobNone;
    int32_t writeStreak = 0;
    int32_t onceReadStreak = 0;
    // Loop: true when the frames in SendFrameList were built as forwarding records (the reply
    // check then accepts either write function of the area).
    bool framesForwarded = false;
    // Loop (set while listMutex is held): the framing the frames in SendFrameList were built in;
    // their replies are checked in it.
    const dvp::Framing *framesFraming = &dvp::AsciiFraming();
    // Loop: the read-list generation the cyclic read in flight was served from.
    uint32_t servedReadGeneration = 0;
    // Loop (set while listMutex is held): copy of the job whose frames are in flight, so its
    // completion is reported as served even when its list entry changed meanwhile.
    PlcVar servedJob;
    // Loop: frames the job in flight was built into, and how many of them were answered well.
    // The job is complete only when every one is; ComInfo's framesPlanned/framesDone only
    // mirror these for the host, which owns that record and may swap it while a job is in
    // flight.
    int32_t jobFramesPlanned = 0;
    int32_t jobFramesAnswered = 0;
};

namespace dvp {

// The library's global instance.
Delta_DVP_Series &Driver();

}  // namespace dvp

#endif
