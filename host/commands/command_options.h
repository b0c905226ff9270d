// The options of the commands, each command's own: the values their rows read off the command
// line (commands/command_table.cpp), beside the general ones (host_options.h).
#ifndef DVPHOST_COMMAND_OPTIONS_H
#define DVPHOST_COMMAND_OPTIONS_H

#include "gateway/gateway_options.h"
#include "mqtt/bridge_options.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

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

// read --save-tag NAME:TYPE[:ORDER]: the view of the one address read, added to --tags.
struct SaveTagOptions {
    QString name;  // empty: no tag to save
    QString type;  // "f32", ... as the tag list writes it
    QString order;  // "low-first", "high-first" or empty (--word-order's)
};

// A group of items of a run that share a poll period, and where the configuration names it.
struct PeriodGroup {
    QString label;          // "every cycle", or the group's name or period
    qint64 periodMs = 0;    // 0: every cycle (at --interval)
    QList<int> items;       // indexes into the run's items
    int line = 0, column = 0;
};

struct Invocation;

// run and check: what the configuration file asks for beyond the options of the commands.
struct RunOptions {
    QString configPath;
    // How the file was read, to read it again on SIGHUP (the reader stands above the table of
    // commands, which run is a row of).
    bool (*read)(const QString &path, Invocation *in, QStringList *errors) = nullptr;
    QList<PeriodGroup> groups;  // the first: the items read every cycle (possibly none)
    QList<qint64> periodsMs;    // per item of the run
    bool console = false;       // [console]: serve's options in CommandOptions::serve
    bool mqtt = false;          // [mqtt]: bridge's
    bool modbusServer = false;  // [modbus_server]: gateway's
    bool metrics = false;       // [metrics]
    QString metricsHost;
    quint16 metricsPort = 0;
    // Each front-end section present ("console", "mqtt", "modbus_server", "metrics") as read:
    // its settings in one text, the same when the section means the same (for a reload).
    QMap<QString, QString> sections;
};

struct CommandOptions {
    PollOptions poll;
    bool readBack = false;  // write --read-back
    SaveTagOptions saveTag;
    ScanOptions scan;
    ServeOptions serve;
    BridgeOptions bridge;
    GatewayOptions gateway;
    RunOptions run;
};

#endif
