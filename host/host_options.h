// dvphost's general options: the link, the driver's settings, how values are named and shown.
// They know nothing of any one command; each command's own options are its row's
// (commands/command_table.h).
#ifndef DVPHOST_HOST_OPTIONS_H
#define DVPHOST_HOST_OPTIONS_H

#include "names/value_types.h"
#include "wire/link.h"

#include <QStringList>

class QCommandLineParser;

// How read and write report, and how poll shows its cycles.
enum class Format { Table, Text, Csv, Json };

struct HostOptions {
    QString driverPath;
    LinkSettings link;
    int station = 1;
    int retries = 3;
    int perRequest = 31;
    bool multiStation = false;
    bool forward = false;
    bool rtu = false;        // Modbus RTU framing (driver option)
    bool modbusTcp = false;  // Modbus TCP framing (driver option) over --modbus-tcp
    bool timePlan = true;    // --plan time (default) or spans
    bool planGiven = false;
    int turnaroundMs = 5;  // the PLC's turnaround per request, for the time plan
    bool trace = false;
    bool quiet = false;  // -q: no closing summary, errors only on stderr
    bool force = false;  // requests beyond the DVP's limits go out anyway
    Format format = Format::Text;
    QString tagsFile;  // --tags: names for addresses
    WordOrder wordOrder = WordOrder::LowFirst;
    bool metrics = false;  // --metrics: the line's figures served at /metrics
    QString metricsHost;
    quint16 metricsPort = 0;
};

// Declares the general options on dvphost's parser, in the order --help lists them.
void AddHostOptions(QCommandLineParser *parser);
// Reads them once parsed (all but --format, whose default is the command's); false with the
// one-line reason.
bool ReadHostOptions(const QCommandLineParser &parser, HostOptions *options, QString *error);
// --format, or the command's default: a table on a terminal and CSV otherwise where the
// command shows a table, text elsewhere.
bool ReadFormat(const QCommandLineParser &parser, bool table, HostOptions *options, QString *error);

// An option's number within low..high into *out, when it is given; false with the reason.
bool ReadIntOption(const QCommandLineParser &parser, const QString &name, int low, int high,
                   int *out, QString *error);

#endif
