// Entry points of register access: the driver's members and the host's exports.
//
// With no ComInfo bound (SetComInfo not called yet) both do nothing and return 0, as for an
// address that names no element; GetRegisterData then leaves `values` untouched.
#include "core/delta_dvp_series.h"
#include "lists/address_conversion.h"
#include "lists/registration.h"

using namespace dvp;

int32_t Delta_DVP_Series::SetRegisterData(const QString &hostText, int32_t areaType,
                                          const QString &addressText, int32_t station,
                                          const QByteArray &data, int32_t count, int32_t clientKind,
                                          int32_t clientId)
{
    if (!comInfo)
        return 0;
    const int32_t index = AddressTextToIndex(areaType, addressText);
    if (index < 0)
        return 0;

    PlcVar job;
    job.clientKind = clientKind;
    job.clientId = clientId;
    job.direction = 1;
    job.forwardFlag = comInfo->forwardMode;
    job.ownerNode = comInfo->localNode;
    job.hostText = hostText;
    job.addressText = addressText;
    job.areaType = areaType;
    job.station = comInfo->multiStation != 0 ? station : comInfo->defaultStation;

    if (comInfo->writeMode != 2) {
        // Local copy only; the store skips elements outside the area.
        localCopy.Store(MultiStation(), areaType, job.station, index, count, data);
        return 1;
    }

    const QList<PlcVar> jobs = WriteJobs(job, index, data, count, comInfo->maxPerRequest);
    if (jobs.isEmpty())
        return 0;
    int32_t r = 0;
    bool linkDown = false;
    {
        // Queued whole or not at all, so that no part of a write goes out while the rest is
        // dropped for want of room.
        const JobQueues::Locked q = queues.Lock();
        r = AppendWriteJobs(q->writes, jobs);
        linkDown = q->lastReplyFailed;
    }
    if (r == 0)
        return 0;
    for (const PlcVar &j : jobs) {
        if (WrittenValuesEnter(WriteMoment::Queued, j, linkDown, false))
            localCopy.Store(MultiStation(), j.areaType, j.station, j.address, j.count, j.data);
    }
    return r;
}

int32_t Delta_DVP_Series::GetRegisterData(const QString &hostText, int32_t areaType,
                                          const QString &addressText, int32_t station,
                                          QByteArray &values, int32_t count)
{
    Q_UNUSED(hostText);
    if (!comInfo)
        return 0;
    const int32_t index = AddressTextToIndex(areaType, addressText);
    if (index < 0)
        return 0;
    QByteArray out = values;
    localCopy.Read(out, MultiStation(), areaType, station, index, count);
    values = out;
    return 1;
}

extern "C" {

DVP_EXPORT int32_t SetRegisterData(const QString &hostText, int32_t areaType,
                                   const QString &addressText, int32_t station,
                                   const QByteArray &data, int32_t count, int32_t clientKind,
                                   int32_t clientId)
{
    return Driver().SetRegisterData(hostText, areaType, addressText, station, data, count,
                                    clientKind, clientId);
}

DVP_EXPORT int32_t GetRegisterData(const QString &hostText, int32_t areaType,
                                   const QString &addressText, int32_t station, QByteArray &values,
                                   int32_t count)
{
    return Driver().GetRegisterData(hostText, areaType, addressText, station, values, count);
}
}
