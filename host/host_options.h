// dvphost's command line.
#ifndef DVPHOST_HOST_OPTIONS_H
#define DVPHOST_HOST_OPTIONS_H

#include "commands/output.h"
#include "mqtt/bridge_options.h"
#include "names/value_types.h"
#include "wire/link.h"

#include <QStringList>

enum class Command { Poll, Read, Write, Scan, Serve, Bridge };

struct HostOptions {
    QString driverPath;
    LinkSettings link;
    int station = 1;
    int retries = 3;
    int perRequest = 31;
    bool multiStation = false;
    bool forward = false;
    bool rtu = false;      // Modbus RTU framing (driver option)
    bool timePlan = true;  // --plan time (default) or spans
    bool planGiven = false;
    int turnaroundMs = 5;  // the PLC's turnaround per request, for the time plan
    bool trace = false;
    bool readBack = false;
    bool force = false;  // requests beyond the DVP's limits go out anyway
    Format format = Format::Text;
    int cycles = 0;                 // poll: 0 until Ctrl-C
    int intervalMs = 0;             // poll: least time from one cycle's start to the next
    qint64 offlineProbeMs = 10000;  // poll: probe period of an offline station; 0: none offline
    QString tagsFile;               // --tags: names for addresses
    WordOrder wordOrder = WordOrder::LowFirst;
    QString probe = QStringLiteral("D0");            // scan: the register each station is asked for
    bool probeSettings = false;                      // scan --settings auto
    QString httpHost = QStringLiteral("127.0.0.1");  // serve: where the console listens
    quint16 httpPort = 8080;                         // serve: 0 lets the system pick one
    bool allowWrites = false;                        // serve: the console may write
    BridgeOptions bridge;
    Command command = Command::Poll;
    QString commandName;  // as given
    QStringList args;
};

enum class ParseResult { Ok, Help, Version, Error };

// Parses argv into options; on Help the text is in *message, on Error the one-line reason.
// Version is only reported (the caller names the driver).
ParseResult ParseHostOptions(const QStringList &arguments, HostOptions *options, QString *message);

#endif
