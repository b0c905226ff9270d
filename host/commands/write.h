// dvphost write: writes the values in turn, each waited for, and with --read-back reads them
// back and compares.
#ifndef DVPHOST_WRITE_H
#define DVPHOST_WRITE_H

#include "command_steps.h"

int RunWrite(Session &s, const QList<TypedWrite> &writes);

#endif
