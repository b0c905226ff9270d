/*
 * Decides when a write's values become visible and puts one mutex around the whole of each Store
 * and Read, so a reader never meets a half-stored write.
 */
#include "core/local_copy.h"

#include "protocol/area_table.h"
#include "registers/register_access.h"

#include <QMutexLocker>

namespace dvp {

bool WrittenValuesEnter(WriteMoment moment, const PlcVar &job, bool linkFailing, bool forwarded)
{
    if (moment == WriteMoment::Built)
        return forwarded || !linkFailing;
    // With the link up this is false, since the Built moment stores the values instead; storing at
    // both would repeat the work.
    return linkFailing && (IsBitArea(job.areaType) || job.clientKind != kClientWaitsForPlc);
}

void LocalCopy::Store(bool multiStation, int32_t areaType, int32_t station, int32_t first,
                      int32_t count, const QByteArray &data)
{
    QMutexLocker lock(&mutex);
    StoreValues(image, stations, multiStation, areaType, station, first, count, data);
}

void LocalCopy::Read(QByteArray &out, bool multiStation, int32_t areaType, int32_t station,
                     int32_t start, int32_t count)
{
    QMutexLocker lock(&mutex);
    ReadRegisters(out, image, stations, multiStation, areaType, station, start, count);
}

}  // namespace dvp
