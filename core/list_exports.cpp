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

#include <QMutexLocker>

using namespace dvp;

int32_t Delta_DVP_Series::AddListReadVar(PlcVar *var)
{
    // Locked, unlike the rebuild's own appends (which already hold listMutex), so a host may
    // add reads while the loop runs.
    QMutexLocker lock(&listMutex);
    if (!var)
        return ReadVarList.size();
    return AppendReadVar(ReadVarList, *var);
}

int32_t Delta_DVP_Series::AddListWriteVar(PlcVar *var, int32_t direct)
{
    QMutexLocker lock(&listMutex);
    if (!var)
        return WriteVarList.size();
    return AppendWriteJob(WriteVarList, *var, direct);
}

int32_t Delta_DVP_Series::AddListOnceReadVar(PlcVar *var, int32_t direct)
{
    if (!var)
        return 0;
    if (direct == 1) {
        QMutexLocker lock(&listMutex);
        OnceReadVarList.append(*var);
        return OnceReadVarList.size();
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

    QMutexLocker lock(&listMutex);
    if (!blocks.isEmpty()) {
        var->address = blocks.last().address;
        var->count = blocks.last().count;
    }
    // Whole or not at all: a request cut short would be reported finished with blocks unread.
    if (!AppendOnceReadBlocks(OnceReadVarList, *var, blocks))
        return 0;
    return OnceReadVarList.size();
}

int32_t Delta_DVP_Series::ReCreatReadVarList(QList<VarDef *> *defs)
{
    if (!defs || !comInfo)
        return 0;
    QMutexLocker lock(&listMutex);
    // A read of the old list still in flight must not rotate the new one.
    ++readListGeneration;
    if (defs->isEmpty()) {
        ReadVarList.clear();
        return 0;
    }
    readCyclePos = 0;
    comInfo->readCycleDone = 0;
    if (readPlan != DriverPlanTime)
        return RebuildReadList(ReadVarList, *defs, *comInfo);
    const PlanCosts costs = ReadPlanCosts(*framing, charTimeNs, turnaroundNs);
    return RebuildReadList(ReadVarList, *defs, *comInfo, &costs);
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
