// dvphost write: writes the values in turn, each waited for, and with --read-back reads them
// back and compares.
#ifndef DVPHOST_WRITE_H
#define DVPHOST_WRITE_H

#include "command_steps.h"

// --read-back.
void DeclareWriteOptions(QCommandLineParser *parser);
bool ReadWriteOptions(const QCommandLineParser &parser, bool chosen, Invocation *in,
                      QString *error);
int RunWrite(Session &s, const Invocation &in);

#endif
