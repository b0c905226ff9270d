// serve: poll as poll does, and serve the console page with its live values, trends, writes
// and line health.
#ifndef DVPHOST_WEB_SERVE_H
#define DVPHOST_WEB_SERVE_H

#include "commands/command_steps.h"
#include "service/front_end.h"

// --http, --allow-writes.
void DeclareServeOptions(QCommandLineParser *parser);
bool ReadServeOptions(const QCommandLineParser &parser, bool chosen, Invocation *in,
                      QString *error);
// The console as a front-end of a run.
FrontEndMaker ConsoleMaker(const ServeOptions &options);
int RunServe(Session &s, const Invocation &in);

#endif
