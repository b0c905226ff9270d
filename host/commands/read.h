// dvphost read: reads the items once and prints their values.
#ifndef DVPHOST_READ_H
#define DVPHOST_READ_H

#include "command_steps.h"

int RunRead(Session &s, const Invocation &in);

#endif
