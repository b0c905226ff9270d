// dvphost's command line: the general options and the table's commands on one parser.
#ifndef DVPHOST_COMMAND_LINE_H
#define DVPHOST_COMMAND_LINE_H

#include "command_table.h"

enum class ParseResult { Ok, Help, Version, Error };

// Parses argv into *in (the arguments are read later, by ParseCommandArgs); on Help the text is
// in *message, on Error the one-line reason. Version is only reported (the caller names the
// driver).
ParseResult ParseCommandLine(const QStringList &arguments, Invocation *in, QString *message);

#endif
