// gateway: poll as poll does, and serve the line to Modbus TCP clients at the DVP's own Modbus
// addresses: reads from the local copy while it is young enough, the rest and every write
// through the driver, so that however many clients there are, the line has one master.
#ifndef DVPHOST_GATEWAY_GATEWAY_H
#define DVPHOST_GATEWAY_GATEWAY_H

#include "commands/command_steps.h"
#include "service/front_end.h"

class QCommandLineParser;

bool ReadGateway(const QCommandLineParser &parser, bool chosen, Invocation *in, QString *error);
// The Modbus TCP server as a front-end of a run.
FrontEndMaker GatewayMaker(const GatewayOptions &options);
int RunGateway(Session &s, const Invocation &in);

#endif
