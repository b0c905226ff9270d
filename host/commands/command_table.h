// The table of dvphost's commands: one row each, with its synopsis and help lines, its own
// options and its run function. The parser, --help (and so the man page, help2man's reading of
// it) and the list of commands in every message come from it; the bash completion is checked
// against it (tests/host/completion_test.py). A command is one row here and its file.
#ifndef DVPHOST_COMMAND_TABLE_H
#define DVPHOST_COMMAND_TABLE_H

#include "invocation.h"

// The commands, in the order --help lists them.
const QList<CommandRow> &Commands();
// The row of the name; nullptr when there is none.
const CommandRow *FindCommand(const QString &name);
// "poll, read, write, scan, serve or bridge"
QString CommandList();

#endif
