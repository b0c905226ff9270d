// dvphost poll: reads the items cyclically and shows every value each cycle (a live table on a
// terminal, CSV or JSON lines otherwise); a station that stops answering is taken offline and
// probed until it answers again.
#ifndef DVPHOST_POLL_H
#define DVPHOST_POLL_H

#include "command_steps.h"

// --cycles, --interval, --offline-probe: poll's, and serve's and bridge's, which poll as it does.
void DeclarePollOptions(QCommandLineParser *parser);
bool ReadPollOptions(const QCommandLineParser &parser, bool chosen, Invocation *in, QString *error);
int RunPoll(Session &s, const Invocation &in);

#endif
