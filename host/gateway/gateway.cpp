#include "gateway.h"

#include "console.h"
#include "copy_ages.h"
#include "exit_codes.h"
#include "gateway_server.h"
#include "rtu_slave.h"
#include "service/listener_set.h"
#include "wire/listen_address.h"

#include <QElapsedTimer>

namespace {

// With --exit-on-lost-line: once the line is lost and the values have aged out, the gateway ends
// (exit 4), a little later so that clients see the 0x0B answers first, and whatever supervises
// it can start it again.
const qint64 kLostLineGraceMs = 2000;
// How long the line waits, after a client's one-shot read or write, for that client's next one
// before the poll goes on: longer than a client on the same host or network takes to ask again,
// short beside a line transaction.
const qint64 kFollowUpWaitNs = 1000000;

QString Where(const QHostAddress &address, quint16 port)
{
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                             : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

}  // namespace

bool ReadGateway(const QCommandLineParser &p, bool chosen, Invocation *in, QString *error)
{
    return ReadGatewayOptions(p, chosen, &in->command.gateway, error);
}

namespace {

// The Modbus TCP server as a front-end: its listening socket, its workers and the ages of the
// copy it answers from.
class GatewayFrontEnd : public FrontEnd {
public:
    GatewayFrontEnd(const FrontEndContext &c, const GatewayOptions &options)
        : s(*c.session), g(options), listeners(*c.listeners), ages(*c.items, c.session->loop),
          server(*c.session, *c.controller, ages, SettingsOf(options))
    {
    }

    bool Open(int *exitCode) override
    {
        if (!ListenAddress(g.host, &address)) {
            Console::Err(QStringLiteral(
                             "dvphost: --listen %1: not an IP address (e.g. 127.0.0.1, 0.0.0.0, ::1)")
                             .arg(g.host));
            *exitCode = ExitUsage;
            return false;
        }
        QString error;
        // With --listen-rtu alone, no Modbus TCP server.
        tcp = g.listenGiven || (g.rtuDevice.isEmpty() && !g.rtuTcp);
        if (tcp && !server.Listen(address, g.port, &error)) {
            Console::Err(QStringLiteral("dvphost: --listen %1: cannot listen: %2 (ports below "
                                        "1024 need root or CAP_NET_BIND_SERVICE; e.g. --listen "
                                        "127.0.0.1:5020)")
                             .arg(Where(address, g.port), error));
            *exitCode = ExitUsage;
            return false;
        }
        if (!g.rtuDevice.isEmpty()) {
            RtuListen rtu;
            rtu.device = g.rtuDevice;
            rtu.baud = g.rtuBaud;
            rtu.parity = g.rtuParity;
            rtu.stopBits = g.rtuStopBits;
            if (!server.ListenRtu(rtu, &error)) {
                Console::Err(QStringLiteral("dvphost: --listen-rtu %1: cannot open: %2 (a "
                                            "pseudo-terminal takes only 8N1; a serial port needs "
                                            "the dialout group)")
                                 .arg(g.rtuDevice, error));
                *exitCode = ExitUsage;
                return false;
            }
        }
        if (g.rtuTcp && !OpenRtuTcp(exitCode))
            return false;
        where = Where(address, server.Port());
        if (tcp)
            SayNotLoopback(address, where);
        listeners.Add(&ages);
        listening = true;
        // The loop's ways are set before it starts; a gateway added by a reload keeps the
        // run's.
        if (!s.loop->Opened()) {
            s.loop->SetReopenLink(!g.exitOnLostLine);
            s.loop->SetFollowUpWait(kFollowUpWaitNs);
        }
        return true;
    }

    // --listen-rtu ADDRESS:PORT: RTU frames over TCP.
    bool OpenRtuTcp(int *exitCode)
    {
        QString error;
        if (!ListenAddress(g.rtuTcpHost, &rtuAddress)
            || !server.ListenRtuTcp(rtuAddress, g.rtuTcpPort, &error)) {
            Console::Err(QStringLiteral("dvphost: --listen-rtu %1: cannot listen: %2 (ports "
                                        "below 1024 need root or CAP_NET_BIND_SERVICE; e.g. "
                                        "--listen-rtu 127.0.0.1:5021)")
                             .arg(Where(rtuAddress, g.rtuTcpPort), error));
            *exitCode = ExitUsage;
            return false;
        }
        rtuWhere = Where(rtuAddress, server.RtuTcpPort());
        SayNotLoopback(rtuAddress, rtuWhere);
        return true;
    }

    void SayNotLoopback(const QHostAddress &at, const QString &text) const
    {
        if (!at.isLoopback())
            Console::Err(QStringLiteral("dvphost: gateway listening on %1, not loopback: every "
                                        "host that reaches it can read%2")
                             .arg(text, g.allowWrites ? QStringLiteral(" and write") : QString()));
    }

    bool Start(int *) override
    {
        const QString access =
            g.allowWrites ? QStringLiteral("writes allowed") : QStringLiteral("read-only");
        if (tcp)
            Console::Out(QStringLiteral("dvphost: ready modbus-tcp %1 (%2)").arg(where, access));
        if (!g.rtuDevice.isEmpty())
            Console::Out(QStringLiteral("dvphost: ready modbus-rtu %1 (%2 baud, 8%3%4; %5)")
                             .arg(g.rtuDevice)
                             .arg(g.rtuBaud)
                             .arg(QLatin1Char(g.rtuParity))
                             .arg(g.rtuStopBits)
                             .arg(access));
        if (g.rtuTcp)
            Console::Out(
                QStringLiteral("dvphost: ready modbus-rtu-tcp %1 (%2)").arg(rtuWhere, access));
        return true;
    }

    void Turn(const QList<PollReport> &, qint64) override
    {
        QString why;
        const bool down = s.loop->LinkDown(&why);
        const int lossesNow = s.loop->LinkLosses();
        if (!lineDown && lossesNow != losses) {
            lineDown = true;
            server.SetLineLost(s.loop->NowNs());
            Console::Err(QStringLiteral("dvphost: line lost; answering from the local copy what "
                                        "is young enough, 0x0B to the rest, until it is back"));
        }
        if (lineDown && !down) {
            lineDown = false;
            losses = lossesNow;
            server.SetLineBack(s.loop->NowNs());
            Console::Err(QStringLiteral("dvphost: line back; polling again"));
        }
        if (!lostFor.isValid() && s.loop->LinkLost(&why)) {
            lostFor.start();
            server.SetLineLost(s.loop->NowNs());
            Console::Err(QStringLiteral("dvphost: %1; answering from the local copy what is "
                                        "young enough, 0x0B to the rest")
                             .arg(why));
        }
    }

    bool Running(int *exitCode) override
    {
        const qint64 serveMs = g.maxAgeMs >= 0 ? g.maxAgeMs : kLostLineAgeMs;
        if (!lostFor.isValid() || lostFor.elapsed() <= serveMs + kLostLineGraceMs)
            return true;
        *exitCode = ExitLink;
        return false;
    }

    // The listeners and every client's connection stay; the copy's ages follow the next items.
    bool Retarget(const FrontEndContext &next) override
    {
        ages.TakeItems(*next.items);
        server.SetController(*next.controller);
        return true;
    }

    void Close() override
    {
        // Every wait of a worker ends at once now: interrupted, or the link lost.
        server.Finish();
        if (listening)
            listeners.Remove(&ages);
        listening = false;
    }

private:
    static GatewaySettings SettingsOf(const GatewayOptions &g)
    {
        GatewaySettings settings;
        settings.allowWrites = g.allowWrites;
        settings.maxAgeMs = g.maxAgeMs;
        settings.unitMap = g.unitMap;
        settings.maxClients = g.maxClients;
        settings.idleMs = qint64(g.idleSeconds) * 1000;
        return settings;
    }

    Session &s;
    const GatewayOptions g;
    ListenerSet &listeners;
    CopyAges ages;
    GatewayServer server;
    QHostAddress address;
    QString where;
    QHostAddress rtuAddress;
    QString rtuWhere;
    QElapsedTimer lostFor;
    int losses = 0;  // of the link, as far as the server was told
    bool lineDown = false;
    bool listening = false;
    bool tcp = true;
};

}  // namespace

FrontEndMaker GatewayMaker(const GatewayOptions &options)
{
    return MakerOf<GatewayFrontEnd>(options);
}

int RunGateway(Session &s, const Invocation &in)
{
    return CommandExit(s, RunOneFrontEnd(s, in, GatewayMaker(in.command.gateway)));
}
