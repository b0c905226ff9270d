// The line's health as /metrics shows it: per station the traffic figures of the request loop
// (transactions, good replies, retries, give-ups by reason, response times) and whether the
// station answers; the line's characters and busy time; then the front-ends' own figures.
#ifndef DVPHOST_LINE_METRICS_H
#define DVPHOST_LINE_METRICS_H

#include "driver/loop_listener.h"
#include "driver/stats.h"

#include <QMap>
#include <QMutex>
#include <QVector>

struct LineFigures {
    Stats stats;
    QMap<int, bool> answering;  // station -> its last finished request got an answer
    bool linkUp = false;
    int bitsPerChar = 10;
    int baud = 0;  // 0: no line speed known, below 0: no serial line; no busy time either way
};

// The response-time histogram's bucket bounds, in seconds: a fixed set from a fast Modbus TCP
// device to a slow serial line's timeout. A bucket counts the bins of ResponseTimes below its
// bound, so it is right to their 1 %.
QVector<double> ResponseBucketBounds();
// The Prometheus text of the figures, the front-ends' figures after them.
QByteArray LineMetricsText(const LineFigures &figures);

// Whether each station answers: its last finished request (good, refused with an exception,
// or with a reply that failed its check) against none at all, retries used up.
class StationAnswers : public LoopListener {
public:
    void OnRetired(const PlcVar &finished, int resultCode, const TryReport &last) override;
    QMap<int, bool> Answering() const;

private:
    mutable QMutex mutex;
    QMap<int, bool> answering;
};

#endif
