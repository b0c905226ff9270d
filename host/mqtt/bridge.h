// dvphost bridge: polls the items as poll does and keeps them in an MQTT broker, retained;
// takes writes from their /set topics and publishes how each ended on /result.
#ifndef DVPHOST_BRIDGE_H
#define DVPHOST_BRIDGE_H

#include "commands/command_steps.h"
#include "service/front_end.h"

struct BridgeOptions;
struct BridgePoint;

// The points the bridge makes of the items, every topic checked (a reload checks its file's
// items so before it takes them); false with the reason.
bool BridgePointsOf(const BridgeOptions &options, const QList<Item> &items,
                    QList<BridgePoint> *points, QString *error);
// The bridge as a front-end of a run.
FrontEndMaker BridgeMaker(const BridgeOptions &options);
int RunBridge(Session &s, const Invocation &in);

#endif
