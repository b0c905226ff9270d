// --metrics: the line's figures at /metrics for as long as dvphost runs, whichever command it
// runs: the request loop's traffic figures, whether each station answers (a listener on the
// loop), the link's state and the front-ends' own figures.
#ifndef DVPHOST_METRICS_ENDPOINT_H
#define DVPHOST_METRICS_ENDPOINT_H

#include "line_metrics.h"
#include "metrics_server.h"
#include "wire/link.h"

class RequestLoop;

class MetricsEndpoint {
public:
    MetricsEndpoint(RequestLoop *loop, const LinkSettings &link);

    // Listens on host:port; false with the one-line reason when it cannot. Whether each station
    // answers comes from Answers(), which the caller puts among the loop's listeners.
    bool Start(const QString &host, quint16 port, QString *error);
    LoopListener *Answers() { return &answers; }
    // Where it answers, for the start-up line: http://ADDRESS:PORT/metrics.
    QString Url() const;
    // The figures as a scrape sees them now.
    QByteArray Text() const;

private:
    RequestLoop *const loop;
    const LinkSettings link;
    StationAnswers answers;
    MetricsServer server;
    QString shownHost;
};

#endif
