/*
 * Joins the request loop's figures to the HTTP server: Start checks the address and opens the
 * port, and each scrape calls Text, which gathers the figures afresh. That call comes on the
 * server's thread, so whatever Text reads must allow it while the loop runs.
 */
#include "metrics_endpoint.h"

#include "driver/request_loop.h"
#include "wire/listen_address.h"
#include "wire/serial_link.h"

// The callback holds this object's address. The server is declared after the answers and so is
// destroyed before them.
MetricsEndpoint::MetricsEndpoint(RequestLoop *l, const LinkSettings &s)
    : loop(l), link(s), server([this] { return Text(); })
{}

bool MetricsEndpoint::Start(const QString &host, quint16 port, QString *error)
{
    QHostAddress address;
    QString why;
    if (!ListenAddress(host, &address)) {
        *error = QStringLiteral("--metrics %1:%2: not an IP address (e.g. 127.0.0.1:9101)")
                     .arg(host)
                     .arg(port);
        return false;
    }
    if (!server.Start(address, port, &why)) {
        // Not a fault of the arguments: the port is someone else's (or not ours to take).
        *error = QStringLiteral("--metrics %1:%2: cannot listen: %3 (a port another program "
                                "holds, or an address not of this machine?)")
                     .arg(host)
                     .arg(port)
                     .arg(why);
        return false;
    }
    shownHost = address.protocol() == QAbstractSocket::IPv6Protocol
                    ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                    : address.toString();
    return true;
}

QString MetricsEndpoint::Url() const
{
    return QStringLiteral("http://%1:%2/metrics").arg(shownHost).arg(server.Port());
}

QByteArray MetricsEndpoint::Text() const
{
    LineFigures f;
    f.stats = loop->TakeStats();
    f.answering = answers.Answering();
    // A link not yet opened is not lost either, so both are asked.
    f.linkUp = loop->Opened() && !loop->LinkLost(nullptr);
    f.bitsPerChar = link.BitsPerChar();
    f.baud = MeasuredBaud(link);
    return LineMetricsText(f);
}
