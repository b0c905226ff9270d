// The configuration file of run and check (TOML): the line, the items and their poll periods,
// and one section per front-end. Its keys are the long command-line options, spelt as on the
// command line (offline-probe, allow-writes), with the command-line option's values:
//
//   [line]           the general options and poll's (port, baud, tags, interval, ...), and
//                    items = ["D100:4", "Tank.Level"] (default: every tag of `tags`)
//   [[poll]]         period = "10s", items = [...], name = "slow" (optional): read at that
//                    period rather than every cycle
//   [console]        serve's options (http, allow-writes)
//   [mqtt]           bridge's (mqtt, topic-prefix, ...)
//   [modbus_server]  gateway's (listen, allow-writes, max-age, ...)
//   [metrics]        listen = "127.0.0.1:9108"
//
// A flag takes true or false, a valued option a string or a number. Relative paths (tags,
// mqtt-password-file, mqtt-cafile, driver) are taken from the file's folder.
#ifndef DVPHOST_SERVICE_CONFIG_H
#define DVPHOST_SERVICE_CONFIG_H

#include "commands/invocation.h"

#include <QByteArray>
#include <QStringList>

// The most a configuration file may hold.
const qint64 kConfigMaxBytes = 1 << 20;

// Reads the file into *in: its options, items and in->command.run. The options the command
// line gave run (driver, trace, quiet) stay. False with one line per problem in *errors,
// "FILE:LINE:COLUMN: what is wrong".
bool ReadServiceConfig(const QString &path, Invocation *in, QStringList *errors);
// The same from text already read; `folder` is where relative paths are taken from.
bool ReadServiceConfigText(const QByteArray &text, const QString &path, const QString &folder,
                           Invocation *in, QStringList *errors);
// "200ms", "10s", "1.5s", "2min", "1h" in milliseconds (at least 1); false when it is none.
bool ParsePeriod(const QString &text, qint64 *ms);

#endif
