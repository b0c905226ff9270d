// dvphost scan: find the stations on a line, and with --settings auto the line settings at
// which they answer.
#ifndef DVPHOST_SCAN_H
#define DVPHOST_SCAN_H

#include "command_steps.h"

// Parses "1-247", "1,5,9", "1-10,20": stations 1..255, no repeats.
bool ParseStations(const QString &text, QList<int> *stations, QString *error);

// Runs the scan with its own request loops (one per line setting); returns the exit code:
// 0 when a station answered, 5 when none did, 130 after Ctrl-C (what was found is printed).
// --probe, --settings; the scan's own quick timeout and no retries, unless given.
void DeclareScanOptions(QCommandLineParser *parser);
bool ReadScanOptions(const QCommandLineParser &parser, bool chosen, Invocation *in, QString *error);
int RunScan(Session &s, const Invocation &in);

#endif
