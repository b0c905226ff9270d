#include "gateway.h"

#include "console.h"
#include "copy_ages.h"
#include "exit_codes.h"
#include "gateway_server.h"
#include "service/listener_set.h"
#include "wire/listen_address.h"

#include <QElapsedTimer>

namespace {

// Once the line is lost and the values have aged out, the gateway ends (exit 4), a little later so
// that clients see the 0x0B answers first, and whatever supervises it can start it again.
const qint64 kLostLineGraceMs = 2000;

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
        if (!server.Listen(address, g.port, &error)) {
            Console::Err(QStringLiteral("dvphost: --listen %1: cannot listen: %2 (ports below "
                                        "1024 need root or CAP_NET_BIND_SERVICE; e.g. --listen "
                                        "127.0.0.1:5020)")
                             .arg(Where(address, g.port), error));
            *exitCode = ExitUsage;
            return false;
        }
        where = Where(address, server.Port());
        if (!address.isLoopback())
            Console::Err(QStringLiteral("dvphost: gateway listening on %1, not loopback: every "
                                        "host that reaches it can read%2")
                             .arg(where, g.allowWrites ? QStringLiteral(" and write") : QString()));
        listeners.Add(&ages);
        listening = true;
        return true;
    }

    bool Start(int *) override
    {
        Console::Out(QStringLiteral("dvphost: ready modbus-tcp %1 (%2)")
                         .arg(where, g.allowWrites ? QStringLiteral("writes allowed")
                                                   : QStringLiteral("read-only")));
        return true;
    }

    void Turn(const QList<PollReport> &, qint64) override
    {
        QString why;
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
    QElapsedTimer lostFor;
    bool listening = false;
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
