// The options of the commands, each command's own: the values their rows read off the command
// line (commands/command_table.cpp), beside the general ones (host_options.h).
#ifndef DVPHOST_COMMAND_OPTIONS_H
#define DVPHOST_COMMAND_OPTIONS_H

#include "gateway/gateway_options.h"
#include "mqtt/bridge_options.h"

#include <QString>

// poll's timing; serve and bridge poll as poll does.
struct PollOptions {
    int cycles = 0;                 // 0 until Ctrl-C
    int intervalMs = 0;             // least time from one cycle's start to the next
    qint64 offlineProbeMs = 10000;  // probe period of an offline station; 0: none offline
};

struct ScanOptions {
    QString probe = QStringLiteral("D0");  // the register each station is asked for
    bool settings = false;                 // --settings auto
};

struct ServeOptions {
    QString httpHost = QStringLiteral("127.0.0.1");  // where the console listens
    quint16 httpPort = 8080;                         // 0 lets the system pick one
    bool allowWrites = false;                        // the console may write
    int maxPages = 64;                               // push connections at once
};

struct CommandOptions {
    PollOptions poll;
    bool readBack = false;  // write --read-back
    ScanOptions scan;
    ServeOptions serve;
    BridgeOptions bridge;
    GatewayOptions gateway;
};

#endif
