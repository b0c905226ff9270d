// Entry points of the variable lists: the driver's members and the host's exports.
//
// With no ComInfo bound (SetComInfo not called yet) the members that need its settings do
// nothing and return 0; AddListReadVar, AddListWriteVar and AddListOnceReadVar with direct 1
// need none and work as usual. A null record or list pointer is refused the same way.
#include "core/delta_dvp_series.h"
#include "core/driver_options.h"
#include "lists/address_conversion.h"
#include "lists/read_list_rebuild.h"
#include "lists/registration.h"

using namespace dvp;

int32_t Delta_DVP_Series::AddListReadVar(PlcVar *var)
{
    // Locked, unlike the rebuild's own appends (which already hold the lock), so a host may
    // add reads while the loop runs.
    const JobQueues::Locked q = queues.Lock();
    if (!var)
        return q->reads.size();
    return AppendReadVar(q->reads, *var);
}

int32_t Delta_DVP_Series::AddListWriteVar(PlcVar *var, int32_t direct)
{
    const JobQueues::Locked q = queues.Lock();
    if (!var)
        return q->writes.size();
    return AppendWriteJob(q->writes, *var, direct);
}

int32_t Delta_DVP_Series::AddListOnceReadVar(PlcVar *var, int32_t direct)
{
    if (!var)
        return 0;
    if (direct == 1) {
        const JobQueues::Locked q = queues.Lock();
        q->onceReads.append(*var);
        return q->onceReads.size();
    }
    const int32_t index = AddressTextToIndex(var->areaType, var->addressText);
    if (index < 0 || !comInfo)
        return 0;
    var->aux1 = 0;
    var->aux2 = 0;
    if (comInfo->multiStation == 0)
        var->station = comInfo->defaultStation;
    const QList<OnceReadBlock> blocks =
        OnceReadBlocks(var->areaType, index, var->count, comInfo->maxPerRequest);

    const JobQueues::Locked q = queues.Lock();
    if (!blocks.isEmpty()) {
        var->address = blocks.last().address;
        var->count = blocks.last().count;
    }
    // Whole or not at all: a request cut short would be reported finished with blocks unread.
    if (!AppendOnceReadBlocks(q->onceReads, *var, blocks))
        return 0;
    return q->onceReads.size();
}

int32_t Delta_DVP_Series::ReCreatReadVarList(QList<VarDef *> *defs)
{
    if (!defs || !comInfo)
        return 0;
    const JobQueues::Locked q = queues.Lock();
    // A read of the old list still in flight must not rotate the new one.
    ++q->readListGeneration;
    if (defs->isEmpty()) {
        q->reads.clear();
        return 0;
    }
    q->readCyclePos = 0;
    comInfo->readCycleDone = 0;
    const DriverSettings &settings = q->settings;
    if (settings.readPlan != DriverPlanTime)
        return RebuildReadList(q->reads, *defs, *comInfo);
    const PlanCosts costs =
        ReadPlanCosts(*settings.framing, settings.charTimeNs, settings.turnaroundNs);
    return RebuildReadList(q->reads, *defs, *comInfo, &costs);
}

extern "C" {

DVP_EXPORT int32_t AddListReadVar(PlcVar *var)
{
    return Driver().AddListReadVar(var);
}

DVP_EXPORT int32_t AddListWriteVar(PlcVar *var, int32_t direct)
{
    return Driver().AddListWriteVar(var, direct);
}

DVP_EXPORT int32_t AddListOnceReadVar(PlcVar *var, int32_t direct)
{
    return Driver().AddListOnceReadVar(var, direct);
}

DVP_EXPORT int32_t PLCAddressChangeIntef(int32_t areaType, const QString &text)
{
    return PlcAddressChange(areaType, text);
}

DVP_EXPORT int32_t ReCreatReadVarList(QList<VarDef *> *defs)
{
    return Driver().ReCreatReadVarList(defs);
}
}
