#include "metrics_front_end.h"

#include "console.h"
#include "exit_codes.h"
#include "listener_set.h"
#include "metrics/metrics_endpoint.h"

namespace {

class MetricsFrontEnd : public FrontEnd {
public:
    MetricsFrontEnd(const FrontEndContext &c, const QString &h, quint16 p)
        : s(*c.session), listeners(*c.listeners), host(h), port(p)
    {}

    bool Open(int *exitCode) override
    {
        endpoint.reset(new MetricsEndpoint(s.loop, s.options->link));
        QString error;
        if (!endpoint->Start(host, port, &error)) {
            Console::Err(QStringLiteral("dvphost: %1").arg(error));
            endpoint.reset();
            *exitCode = ExitLink;
            return false;
        }
        listeners.Add(endpoint->Answers());
        if (!s.options->quiet)
            Console::Err(QStringLiteral("dvphost: metrics at %1").arg(endpoint->Url()));
        return true;
    }

    // Scrapes are answered on the endpoint's own thread: it holds no other front-end's turns
    // back to the main loop's pace.
    bool TurnPerCycle() const override { return true; }
    void Turn(const QList<PollReport> &, qint64) override {}

    void Close() override
    {
        if (!endpoint)
            return;
        listeners.Remove(endpoint->Answers());
        // Its server's thread ends with it: no scrape reaches the loop afterwards.
        endpoint.reset();
    }

    ~MetricsFrontEnd() override { Close(); }

private:
    Session &s;
    ListenerSet &listeners;
    const QString host;
    const quint16 port;
    std::unique_ptr<MetricsEndpoint> endpoint;
};

}  // namespace

FrontEndMaker MetricsMaker(const QString &host, quint16 port)
{
    return [host, port](const FrontEndContext &c) -> std::unique_ptr<FrontEnd> {
        return std::unique_ptr<FrontEnd>(new MetricsFrontEnd(c, host, port));
    };
}
