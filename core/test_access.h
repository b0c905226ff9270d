// A window on the driver object's state for tests, benchmarks and fuzz targets. Lists are seen
// read-only and filled through the driver's own entry points; the scheduler's counters can be
// set to reach a state directly. The Queue calls lock as the entry points they use do; nothing
// else here takes a lock: use it where the loop is not running, or take ListMutex() as the
// driver does (the job queues' lock).
#ifndef DVP_TEST_ACCESS_H
#define DVP_TEST_ACCESS_H

#include "core/delta_dvp_series.h"

namespace dvp {

class TestAccess {
public:
    explicit TestAccess(Delta_DVP_Series &driver) : d(driver) {}

    const QList<PlcVar> &ReadList() const { return d.queues.state.reads; }
    const QList<PlcVar> &WriteList() const { return d.queues.state.writes; }
    const QList<PlcVar> &OnceReadList() const { return d.queues.state.onceReads; }
    const QVector<SendFrame> &Frames() const { return d.flight.requests.frames; }
    // Appended unchanged, as AddListReadVar and direct AddListWriteVar/AddListOnceReadVar do.
    void QueueRead(PlcVar v) { d.AddListReadVar(&v); }
    void QueueWrite(PlcVar v) { d.AddListWriteVar(&v, 1); }
    void QueueOnceRead(PlcVar v) { d.AddListOnceReadVar(&v, 1); }

    RegisterImage &Image() { return d.localCopy.image; }
    StationRegisterList &Stations() { return d.localCopy.stations; }
    QMutex &ListMutex() { return d.queues.mutex; }
    QMutex &ImageMutex() { return d.localCopy.mutex; }
    ComInfo *BoundComInfo() const { return d.comInfo; }

    // Writable, to stand for what the job finished before left in it.
    PlcVar &FinishedJob() { return d.flight.finishedJob; }
    const PlcVar &ServedJob() const { return d.flight.servedJob; }
    const int32_t *FlashRegisters() const { return d.flashRegisters; }
    int32_t JobKind() const { return d.flight.kind; }
    bool FramesForwarded() const { return d.flight.forwarded; }
    uint32_t ServedReadGeneration() const { return d.flight.servedReadGeneration; }

    int32_t WriteStreak() const { return d.queues.state.writeStreak; }
    void SetWriteStreak(int32_t n) { d.queues.state.writeStreak = n; }
    int32_t OnceReadStreak() const { return d.queues.state.onceReadStreak; }
    int32_t ReadCyclePos() const { return d.queues.state.readCyclePos; }
    void SetReadCyclePos(int32_t n) { d.queues.state.readCyclePos = n; }
    bool LastReplyFailed() const { return d.queues.state.lastReplyFailed; }
    void SetLastReplyFailed(bool failed) { d.queues.state.lastReplyFailed = failed; }
    uint32_t ReadListGeneration() const { return d.queues.state.readListGeneration; }
    void SetReadListGeneration(uint32_t g) { d.queues.state.readListGeneration = g; }

private:
    Delta_DVP_Series &d;
};

inline TestAccess Access(Delta_DVP_Series &driver)
{
    return TestAccess(driver);
}

}  // namespace dvp

#endif
