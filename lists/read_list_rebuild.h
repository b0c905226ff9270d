// Rebuild of the read list from the host's variables. The caller holds listMutex.
#ifndef DVP_READ_LIST_REBUILD_H
#define DVP_READ_LIST_REBUILD_H

#include "core/dvpdriver.h"

#include <QList>

// Replaces `readList` with merged blocks made from `defs`; returns the entry count.
int32_t RebuildReadList(QList<PlcVar> &readList, const QList<VarDef *> &defs, const ComInfo &info);

#endif
