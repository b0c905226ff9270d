/*
 * Holds the program's commands as one constant list and answers two questions about it: which row
 * has a given name, and how the names read in a message. Each row ties a command's text to the
 * functions that declare, read and run it, so a caller that has the row needs no switch over
 * names. The lookup and the list of names walk the same rows, so a new row shows up in both at
 * once.
 */
#include "command_table.h"

#include "gateway/gateway.h"
#include "gateway/gateway_options.h"
#include "mqtt/bridge.h"
#include "mqtt/bridge_options.h"
#include "poll.h"
#include "read.h"
#include "scan.h"
#include "service/run.h"
#include "web/serve.h"
#include "write.h"

#include <QCommandLineParser>

namespace {

// Fits the bridge's option reader to the signature the table wants: that reader takes the bridge's
// own options, not the whole Invocation, so this passes on the one part and hands back its verdict
// and error text unchanged.
bool ReadBridge(const QCommandLineParser &p, bool chosen, Invocation *in, QString *error)
{
    return ReadBridgeOptions(p, chosen, &in->command.bridge, error);
}

}  // namespace

// The rows are built on the first call and then shared, so a row's address stays good while the
// program runs. Fields are filled by position: the two neighbouring flags are stationZero, then
// table, and swapping them still compiles. The run and check rows have null declare and read,
// which a caller must test before calling.
const QList<CommandRow> &Commands()
{
    // clang-format off
    static const QList<CommandRow> rows = {
        {"poll", "poll ADDR...",
         "read the addresses cyclically; print every value each cycle\n"
         "(a live table on a terminal, CSV lines otherwise)",
         CommandArgs::Items, false, true, DeclarePollOptions, ReadPollOptions, RunPoll},
        {"read", "read ADDR...",
         "read the addresses once and print their values; ADDR:2:any shows\n"
         "a register pair in every type and both word orders, and\n"
         "--save-tag NAME:TYPE[:ORDER] --tags FILE adds the view chosen\n"
         "to the tag list",
         CommandArgs::Items, false, false, DeclareReadOptions, ReadReadOptions, RunRead},
        {"write", "write ADDR=VALUE...",
         "write values, wait for each write's result; --read-back reads\n"
         "them back",
         CommandArgs::Writes, true, false, DeclareWriteOptions, ReadWriteOptions, RunWrite},
        {"scan", "scan [STATIONS]",
         "ask every station (default 1-247, e.g. 1-10,20) for one register\n"
         "(--probe, default D0) with a 100 ms timeout and no retries; list\n"
         "those that answer with their response time. --settings auto\n"
         "also walks 9600-115200 baud and 7E1 7O1 8N1 8E1 8O1 7E2 8N2\n"
         "(serial ports only). Ctrl-C prints what was found so far",
         CommandArgs::Stations, true, false, DeclareScanOptions, ReadScanOptions, RunScan},
        {"serve", "serve [ADDR...]",
         "poll as poll does (every poll option applies) and serve a console\n"
         "page at --http: live table, trends, line health, and with\n"
         "--allow-writes a write form (the write token printed at start\n"
         "goes in the X-Write-Token header; the printed URL carries it)",
         CommandArgs::Items, false, false, DeclareServeOptions, ReadServeOptions, RunServe},
        {"bridge", "bridge [ADDR...]",
         "poll as poll does and keep the values in the MQTT broker at\n"
         "--mqtt, retained, under --topic-prefix; a value published on an\n"
         "item's /set topic is written, and how it ended goes to /result",
         CommandArgs::Items, false, false, AddBridgeOptions, ReadBridge, RunBridge},
        {"gateway", "gateway [ADDR...]",
         "poll as poll does and serve the line over Modbus TCP at --listen\n"
         "(default 127.0.0.1:502) at the DVP's own Modbus addresses: reads\n"
         "from the local copy while young enough (--max-age), the rest and\n"
         "with --allow-writes writes through the driver; unit id = station",
         CommandArgs::Items, false, false, DeclareGatewayOptions, ReadGateway, RunGateway},
        {"run", "run CONFIG",
         "one process for the line: poll it as the TOML file says ([line],\n"
         "[[poll]] groups with their periods) and serve it to every front-end\n"
         "the file names at once ([console], [mqtt], [modbus_server]); the\n"
         "file's keys are the options above. SIGHUP reads the file again on\n"
         "the open line; SIGTERM ends it cleanly (exit 0)",
         CommandArgs::Config, false, false, nullptr, nullptr, RunService},
        {"check", "check CONFIG",
         "read and check the file as run does, and print what its items cost\n"
         "the line: requests, characters and read time per period group, and\n"
         "the share of the line their periods ask for",
         CommandArgs::Config, false, false, nullptr, nullptr, RunCheck},
    };
    // clang-format on
    return rows;
}

// Compares the whole name, case included, so "Poll" finds nothing. The loop takes each row by
// reference; with a copy, the address returned would dangle.
const CommandRow *FindCommand(const QString &name)
{
    for (const CommandRow &row : Commands()) {
        if (name == QLatin1String(row.name))
            return &row;
    }
    return nullptr;
}

// Needs at least one row, since takeLast() may not be called on an empty list. Taking the last
// name off first keeps it out of the comma-joined part: a, b and c become "a, b or c".
QString CommandList()
{
    QStringList names;
    for (const CommandRow &row : Commands())
        names.append(QLatin1String(row.name));
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}
