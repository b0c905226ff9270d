// The local copy of the PLC's values: the register image (single-station mode) and the station
// entries (multi-station mode), with the lock that guards them. Everything that stores or reads
// values goes through Store and Read, which take the lock themselves and hold it for nothing
// else (the lock order is stated in core/job_queues.h).
#ifndef DVP_LOCAL_COPY_H
#define DVP_LOCAL_COPY_H

#include "dvpdriver.h"
#include "registers/register_store.h"

#include <QByteArray>
#include <QMutex>

namespace dvp {

class TestAccess;

// The two moments a write's values may enter the local copy.
enum class WriteMoment {
    Queued,  // SetRegisterData has queued its job
    Built,   // the loop has built the job's request (or found that it builds none)
};

// The requester kind whose register values wait for the PLC while the link fails.
constexpr int32_t kClientWaitsForPlc = 13;

// The one rule for when written values enter the local copy: as soon as they are on their way,
// i.e. when the request is built (a write to the inputs, which has no frame, included). While
// the link fails a Modbus write shows them instead as SetRegisterData queues it, at once, so
// that the host sees what it wrote (bits always; register values unless the requester is of kind
// kClientWaitsForPlc); a forwarded write is handed on whatever the link does, so it still shows
// them when built. Writes queued through AddListWriteVar while the link fails wait for a build
// with the link up. `forwarded` (the request is a forwarding record) is known only once built.
bool WrittenValuesEnter(WriteMoment moment, const PlcVar &job, bool linkFailing, bool forwarded);

class LocalCopy {
public:
    // `count` units of the area from `first` (see registers' StoreValues): into the image, or
    // into the station's entries when `multiStation`.
    void Store(bool multiStation, int32_t areaType, int32_t station, int32_t first, int32_t count,
               const QByteArray &data);
    // GetRegisterData's read into `out` (see ReadRegisters).
    void Read(QByteArray &out, bool multiStation, int32_t areaType, int32_t station, int32_t start,
              int32_t count);

private:
    friend class TestAccess;

    QMutex mutex;
    RegisterImage image;
    StationRegisterList stations;
};

}  // namespace dvp

#endif
