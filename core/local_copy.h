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
