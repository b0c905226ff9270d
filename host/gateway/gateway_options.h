// gateway's own options: where it listens, whether clients may write, how old a value of the
// copy may be, which station each unit id reaches, and the bounds on clients.
#ifndef DVPHOST_GATEWAY_OPTIONS_H
#define DVPHOST_GATEWAY_OPTIONS_H

#include <QMap>
#include <QString>

class QCommandLineParser;

struct GatewayOptions {
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 502;
    bool listenGiven = false;
    qint64 maxAgeMs = -1;  // -1: since the last completed cycle began
    QMap<int, int> unitMap;
    int maxClients = 100;
    int idleSeconds = 60;
    bool allowWrites = false;
    // End (exit 4) once the line is lost and the copy has aged out, for a supervisor to start
    // it again; by default the line is opened again in place.
    bool exitOnLostLine = false;
    // --listen-rtu DEV[:BAUD[:FORMAT]]: also a Modbus RTU slave there (8 data bits always).
    // --listen-rtu ADDRESS:PORT instead: RTU frames over TCP connections on that port.
    QString rtuDevice;
    bool rtuTcp = false;
    QString rtuTcpHost;
    quint16 rtuTcpPort = 0;
    int rtuBaud = 19200;
    char rtuParity = 'E';
    int rtuStopBits = 1;
};

// What a --listen-rtu value names: a path (it begins with '/', or its part before the first ':'
// is a file there) is a serial port; otherwise ADDRESS:PORT with an IP address or localhost
// ([v6]:PORT too) is a TCP port, and so is a port alone (on 127.0.0.1); anything else is
// neither.
enum class RtuListenKind { Serial, Tcp, Neither };
RtuListenKind KindOfRtuListen(const QString &text);

void DeclareGatewayOptions(QCommandLineParser *parser);
// chosen: gateway is the command given (its options are refused elsewhere).
bool ReadGatewayOptions(const QCommandLineParser &parser, bool chosen, GatewayOptions *out,
                        QString *error);

#endif
