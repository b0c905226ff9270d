// serve: poll as poll does, and serve the console page with its live values, trends, writes
// and line health.
#ifndef DVPHOST_WEB_SERVE_H
#define DVPHOST_WEB_SERVE_H

#include "commands/command_steps.h"

// --http, --allow-writes.
void DeclareServeOptions(QCommandLineParser *parser);
bool ReadServeOptions(const QCommandLineParser &parser, bool chosen, Invocation *in,
                      QString *error);
int RunServe(Session &s, const Invocation &in);

#endif
