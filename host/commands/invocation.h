// What the command line asks for (Invocation), and what a command is (CommandRow): the types of
// the table of commands (command_table.h), apart from its rows so that the commands can take an
// Invocation without seeing each other.
#ifndef DVPHOST_INVOCATION_H
#define DVPHOST_INVOCATION_H

#include "command_options.h"
#include "host_options.h"
#include "names/value_types.h"

#include <QList>
#include <QStringList>

class QCommandLineParser;
struct CommandRow;
struct Session;

// What the command line asks for.
struct Invocation {
    HostOptions options;     // the general ones
    CommandOptions command;  // those of the commands
    const CommandRow *row = nullptr;
    QString commandName;  // as given
    QStringList args;
    QList<Item> items;         // the arguments read, for the commands that take items
    QList<TypedWrite> writes;  // ... and for write
};

// What a command's arguments are.
enum class CommandArgs {
    Items,     // addresses or tag names; none: every tag of --tags
    Writes,    // ITEM=VALUE
    Stations,  // one list of stations
    Config,    // one configuration file, which holds the line's options too
};

struct CommandRow {
    const char *name;
    const char *synopsis;  // as --help shows it: "poll ADDR..."
    const char *help;      // its lines in --help, '\n' between them
    CommandArgs args;
    bool stationZero;  // --station 0 is taken: write broadcasts, scan asks its own stations
    bool table;        // shown as a table on a terminal (CSV otherwise) unless --format says
    // Declares the command's own options on the parser; nullptr: none.
    void (*declare)(QCommandLineParser *parser);
    // Reads them, whatever the command given, so that each value is checked (and an option that
    // goes with this command alone refused elsewhere); chosen: this is the command given. May
    // settle general options the command changes. False with the one-line reason.
    bool (*read)(const QCommandLineParser &parser, bool chosen, Invocation *in, QString *error);
    // Runs the command once the driver is loaded; returns the exit code.
    int (*run)(Session &s, const Invocation &in);
};

#endif
