// serve: poll as poll does, and serve the console page with its live values, trends, writes
// and line health.
#ifndef DVPHOST_WEB_SERVE_H
#define DVPHOST_WEB_SERVE_H

#include "commands/command_steps.h"

int RunServe(Session &s, const QList<Item> &items);

#endif
