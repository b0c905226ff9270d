// dvphost read: reads the items once and prints their values.
#ifndef DVPHOST_READ_H
#define DVPHOST_READ_H

#include "command_steps.h"

// --save-tag NAME:TYPE[:ORDER] (with --tags FILE): the view read, added to the tag list.
void DeclareReadOptions(QCommandLineParser *parser);
bool ReadReadOptions(const QCommandLineParser &parser, bool chosen, Invocation *in, QString *error);
int RunRead(Session &s, const Invocation &in);

#endif
