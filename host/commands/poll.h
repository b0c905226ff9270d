// dvphost poll: reads the items cyclically and shows every value each cycle (a live table on a
// terminal, CSV or JSON lines otherwise); a station that stops answering is taken offline and
// probed until it answers again.
#ifndef DVPHOST_POLL_H
#define DVPHOST_POLL_H

#include "command_steps.h"

int RunPoll(Session &s, const QList<Item> &items);

#endif
