/*
 * Turns the gateway's command-line options into a GatewayOptions, or into an error text for the
 * user. DeclareGatewayOptions registers the options with the parser before it parses;
 * ReadGatewayOptions then checks each value given and stores it. An option not given leaves its
 * field as the caller had it, so the defaults live in the struct's initialisers. A --listen-rtu
 * value is first sorted by KindOfRtuListen into serial port or TCP address, and that choice
 * decides which fields are filled.
 */
#include "gateway_options.h"

#include "wire/listen_address.h"

#include "modbus_map.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QHostAddress>

namespace {

// Options refused when another command is chosen. An option added to DeclareGatewayOptions goes
// here too, or other commands would accept it without a word. allow-writes is read below but not
// listed, so it is not refused here.
const char *const kOwn[] = {"listen",       "max-age",           "unit-map",  "max-clients",
                            "idle-timeout", "exit-on-lost-line", "listen-rtu"};

// ADDRESS:PORT, or a port alone on loopback.
bool SplitRtuTcp(const QString &text, QString *host, quint16 *port)
{
    bool ok = false;
    const int n = text.toInt(&ok);
    if (ok && n >= 0 && n <= 65535 && !text.startsWith(QLatin1Char('+'))) {
        *host = QStringLiteral("127.0.0.1");
        *port = quint16(n);
        return true;
    }
    return SplitListen(text, host, port);
}

// DEV[:BAUD[:FORMAT]], FORMAT one of 8N1 8E1 8O1 8N2; or ADDRESS:PORT.
bool ReadRtuListen(const QString &text, GatewayOptions *g, QString *error)
{
    const RtuListenKind kind = KindOfRtuListen(text);
    if (kind == RtuListenKind::Neither) {
        *error = QStringLiteral("--listen-rtu %1: neither a serial port (a path such as "
                                "/dev/ttyUSB1:19200:8E1) nor ADDRESS:PORT for RTU over TCP "
                                "(such as 127.0.0.1:5021)")
                     .arg(text);
        return false;
    }
    if (kind == RtuListenKind::Tcp) {
        // The result can be ignored: KindOfRtuListen answers Tcp only after this same split
        // succeeded on the same text.
        SplitRtuTcp(text, &g->rtuTcpHost, &g->rtuTcpPort);
        g->rtuTcp = true;
        return true;
    }
    const QStringList parts = text.split(QLatin1Char(':'));
    // value() supplies the default when the part is absent, so DEV:9600 means 8E1. Upper-casing
    // lets 8n1 pass.
    const QString format = parts.value(2, QStringLiteral("8E1")).toUpper();
    bool ok = true;
    // ok stays true when no baud part exists. An empty one, as in "/dev/ttyUSB1:", fails toInt and
    // is refused.
    const int baud = parts.size() > 1 ? parts.at(1).toInt(&ok) : 19200;
    // Two stop bits pass only without parity: 8N2 is accepted, 8E2 is not. The size test comes
    // first because at() needs a valid index.
    const bool formatOk = format.size() == 3 && format.at(0) == QLatin1Char('8')
                          && QStringLiteral("NEO").contains(format.at(1))
                          && (format.at(2) == QLatin1Char('1')
                              || (format.at(2) == QLatin1Char('2') && format.at(1) == 'N'));
    if (parts.at(0).isEmpty() || parts.size() > 3 || !ok || baud < 300 || baud > 4000000
        || !formatOk) {
        *error = QStringLiteral("--listen-rtu %1: expected DEVICE[:BAUD[:FORMAT]], FORMAT 8N1, "
                                "8E1, 8O1 or 8N2, e.g. /dev/ttyUSB1:19200:8E1")
                     .arg(text);
        return false;
    }
    g->rtuDevice = parts.at(0);
    g->rtuBaud = baud;
    g->rtuParity = format.at(1).toLatin1();
    g->rtuStopBits = format.at(2).digitValue();
    return true;
}

// Both bounds are inclusive. *out is written only on success; text that is no number, or overflows
// 64 bits, is refused like one out of range.
bool Number(const QCommandLineParser &p, const char *name, qint64 low, qint64 high, qint64 *out,
            QString *error)
{
    const QString text = p.value(QLatin1String(name));
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    if (!ok || v < low || v > high) {
        *error = QStringLiteral("--%1 %2: expected a number %3-%4")
                     .arg(QLatin1String(name), text)
                     .arg(low)
                     .arg(high);
        return false;
    }
    *out = v;
    return true;
}

}  // namespace

RtuListenKind KindOfRtuListen(const QString &text)
{
    // The part before the first colon, or the whole text when there is none: a bare "5021" is
    // therefore a serial port if a file of that name exists in the working directory.
    const QString device = text.section(QLatin1Char(':'), 0, 0);
    // The path first, so that an existing device is never taken for an address.
    if (text.startsWith(QLatin1Char('/')) || (!device.isEmpty() && QFileInfo::exists(device)))
        return RtuListenKind::Serial;
    QString host;
    quint16 port = 0;
    QHostAddress address;
    // Splitting alone is not enough: the host must also be one ListenAddress accepts, otherwise
    // the value is Neither.
    if (SplitRtuTcp(text, &host, &port) && ListenAddress(host, &address))
        return RtuListenKind::Tcp;
    return RtuListenKind::Neither;
}

// The defaults named in these help texts are prose only; the effective ones are set in
// GatewayOptions and ReadRtuListen, so change them together. An option without a value name, like
// exit-on-lost-line, is a plain flag.
void DeclareGatewayOptions(QCommandLineParser *p)
{
    p->addOptions({
        {QStringLiteral("listen"),
         QStringLiteral("gateway: address and port of the Modbus TCP server (default "
                        "127.0.0.1:502)."),
         QStringLiteral("host:port")},
        {QStringLiteral("max-age"),
         QStringLiteral("gateway: answer from the local copy what was read well within ms "
                        "(default: since the last completed poll cycle began)."),
         QStringLiteral("ms")},
        {QStringLiteral("unit-map"),
         QStringLiteral("gateway: the station each unit id reaches, e.g. 1=3,2=7 (others: the "
                        "same number; 255: --station)."),
         QStringLiteral("u=s,...")},
        {QStringLiteral("max-clients"),
         QStringLiteral("gateway: TCP connections at once, Modbus TCP and RTU over TCP "
                        "together (default 100)."),
         QStringLiteral("n")},
        {QStringLiteral("idle-timeout"),
         QStringLiteral("gateway: close a connection that asks nothing for s seconds (default "
                        "60)."),
         QStringLiteral("s")},
        {QStringLiteral("exit-on-lost-line"),
         QStringLiteral("gateway: once the line is lost and the copy has aged out, end with exit "
                        "4 for a supervisor to restart it (default: open the line again, with "
                        "a pause growing to 8 s, keeping the clients).")},
        {QStringLiteral("listen-rtu"),
         QStringLiteral("gateway: also serve as a Modbus RTU slave on this serial port or "
                        "pseudo-terminal, e.g. /dev/ttyUSB1:19200:8E1 (default 19200 8E1); "
                        "given host:port or a port (on 127.0.0.1), RTU frames over TCP "
                        "there. A path (starting with / or an existing file) is a serial "
                        "port. With this alone, no Modbus TCP server."),
         QStringLiteral("dev[:baud[:8E1]]|host:port")},
    });
}

// Stops at the first bad option with *error set; fields read before it keep their new values, so
// *g is usable only after true.
bool ReadGatewayOptions(const QCommandLineParser &p, bool chosen, GatewayOptions *g, QString *error)
{
    if (!chosen) {
        for (const char *name : kOwn) {
            if (p.isSet(QLatin1String(name))) {
                *error = QStringLiteral("--%1 goes with gateway").arg(QLatin1String(name));
                return false;
            }
        }
        return true;
    }
    g->allowWrites = p.isSet(QStringLiteral("allow-writes"));
    g->exitOnLostLine = p.isSet(QStringLiteral("exit-on-lost-line"));
    if (p.isSet(QStringLiteral("listen"))) {
        const QString h = p.value(QStringLiteral("listen"));
        if (!SplitListen(h, &g->host, &g->port)) {
            *error =
                QStringLiteral("--listen %1: expected ADDRESS:PORT, e.g. 127.0.0.1:502").arg(h);
            return false;
        }
        // Tells an explicit --listen from the default address: with --listen-rtu, the Modbus TCP
        // server opens only if this is set.
        g->listenGiven = true;
    }
    qint64 v = 0;
    if (p.isSet(QStringLiteral("max-age"))) {
        // The lower bound of 0 keeps -1 free to mean "not given", which selects the age rule based
        // on poll cycles.
        if (!Number(p, "max-age", 0, 86400000, &v, error))
            return false;
        g->maxAgeMs = v;
    }
    if (p.isSet(QStringLiteral("max-clients"))) {
        if (!Number(p, "max-clients", 1, 1000, &v, error))
            return false;
        // The range just checked makes the narrowing to int lossless.
        g->maxClients = int(v);
    }
    if (p.isSet(QStringLiteral("idle-timeout"))) {
        if (!Number(p, "idle-timeout", 1, 86400, &v, error))
            return false;
        g->idleSeconds = int(v);
    }
    if (p.isSet(QStringLiteral("listen-rtu"))
        && !ReadRtuListen(p.value(QStringLiteral("listen-rtu")), g, error))
        return false;
    if (p.isSet(QStringLiteral("unit-map"))
        && !ParseUnitMap(p.value(QStringLiteral("unit-map")), &g->unitMap, error))
        return false;
    return true;
}
