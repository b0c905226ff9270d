// dvpsim's command line.
#pragma once

#include "fault_injector.h"
#include "link.h"
#include "request_handler.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace dvpsim {

enum class LinkKind { None, Pty, Tcp, Serial };

struct Options {
    QList<int> stations = QList<int>() << 1;
    Limits limits;
    bool forward = false;
    bool rtu = false;
    bool modbusTcp = false;  // --modbus-tcp: LinkKind::Tcp speaking Modbus TCP
    LinkKind link = LinkKind::None;
    quint16 tcpPort = 0;
    bool sharedBus = false;  // every TCP client hears the others, as on one RS-485 line
    QString listenAddress = QStringLiteral("127.0.0.1");
    SerialSettings serial;
    int paceBaud = 0;
    int turnaroundMs = 0;
    FaultRates faults;
    quint32 seed = 1;
    int delayMs = 2000;
    bool live = false;
    int liveIntervalMs = 250;
    QString initFile;
};

enum class ParseOutcome { Run, Help, Version, Error };

// Parses argv (program name first). On Help/Version `message` holds the text to print
// on stdout; on Error it holds one line for stderr.
ParseOutcome ParseCommandLine(const QStringList &arguments, Options *out, QString *message);

// Parses "1,2,3" or "1-3,7": stations 1..255 (no repeats).
bool ParseStationList(const QString &text, QList<int> *out, QString *error);

}  // namespace dvpsim
