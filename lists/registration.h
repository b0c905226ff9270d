// Registration of write jobs and one-shot reads into their lists. The caller holds listMutex.
#ifndef DVP_REGISTRATION_H
#define DVP_REGISTRATION_H

#include "core/dvpdriver.h"

#include <QList>

constexpr int kListCap = 1024;  // deduplicating appends stop here

// Returns the list's entry count afterwards.
int32_t AppendWriteJob(QList<PlcVar> &writes, const PlcVar &var, int32_t direct);
// Appends one block of a one-shot read unless an equal one (same requester) is pending.
void AppendOnceReadBlock(QList<PlcVar> &onceReads, const PlcVar &block);

#endif
