// run CONFIG and check CONFIG: the line's service from its configuration file
// (service_config.h). run polls the line once for every front-end its file names, on one
// Session and one poll controller; check reads the file and prints what its periods cost the
// line.
#ifndef DVPHOST_SERVICE_RUN_H
#define DVPHOST_SERVICE_RUN_H

#include "commands/command_steps.h"

int RunService(Session &s, const Invocation &in);
int RunCheck(Session &s, const Invocation &in);

#endif
