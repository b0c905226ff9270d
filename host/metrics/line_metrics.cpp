/*
 * Turns one snapshot of the line's figures into Prometheus text, and remembers for each station
 * whether its last finished request was answered. LineMetricsText passes a single MetricsText
 * through the station families, the line families and the front-ends' figures, so they come out in
 * that order. StationAnswers is a separate part: OnRetired fills its map and Answering reads it,
 * both under its mutex, and the map comes back here as the answering field of LineFigures.
 */
#include "line_metrics.h"

#include "front_end_figures.h"
#include "metrics_text.h"

namespace {

MetricLabels StationLabel(int station)
{
    return {qMakePair(QByteArray("station"), QString::number(station))};
}

// The member pointer picks which count to show, so one loop serves several families. With no
// stations the family still gets its HELP and TYPE lines, without samples.
void WriteCounter(MetricsText &t, const QByteArray &name, const QString &help,
                  const QMap<int, TrafficCounts> &stations, qint64 TrafficCounts::*field)
{
    t.Family(name, "counter", help);
    for (auto it = stations.constBegin(); it != stations.constEnd(); ++it)
        t.Sample(name, StationLabel(it.key()), double(it.value().*field));
}

void WriteStations(MetricsText &t, const LineFigures &f)
{
    const QMap<int, TrafficCounts> &stations = f.stats.stations;
    WriteCounter(t, "dvphost_station_transactions_total",
                 QStringLiteral("Requests sent to the station, retries included."), stations,
                 &TrafficCounts::transactions);
    WriteCounter(t, "dvphost_station_good_replies_total",
                 QStringLiteral("Requests of the station that ended with a good reply."), stations,
                 &TrafficCounts::goodReplies);
    WriteCounter(t, "dvphost_station_retries_total",
                 QStringLiteral("Requests of the station sent again after a failed try."), stations,
                 &TrafficCounts::retries);
    const QByteArray giveUps = "dvphost_station_give_ups_total";
    t.Family(giveUps, "counter",
             QStringLiteral("Requests of the station given up, by the reason of the last try."));
    // One sample for each pair of station and reason. A station that never gave up has no entry in
    // its map and so no sample here, not a zero.
    for (auto it = stations.constBegin(); it != stations.constEnd(); ++it) {
        const QMap<QString, qint64> &reasons = it.value().giveUpReasons;
        for (auto r = reasons.constBegin(); r != reasons.constEnd(); ++r) {
            MetricLabels labels = StationLabel(it.key());
            labels.append(qMakePair(QByteArray("reason"), r.key()));
            t.Sample(giveUps, labels, double(r.value()));
        }
    }
    const QByteArray response = "dvphost_station_response_seconds";
    t.Family(response, "histogram",
             QStringLiteral("Time from a request sent to the last byte of its reply."));
    const QVector<double> bounds = ResponseBucketBounds();
    for (auto it = stations.constBegin(); it != stations.constEnd(); ++it) {
        const ResponseTimes &times = it.value().responseMs;
        QVector<qint64> below;
        // The bounds are in seconds and the recorded times in milliseconds: the bound 0.0025 asks
        // for the count below 2.5. Each count starts from zero time, not from the previous bound,
        // which gives the cumulative counts Histogram expects.
        for (const double b : bounds)
            below.append(times.CountBelow(b * 1000));
        t.Histogram(response, StationLabel(it.key()), bounds, below, times.sumMs / 1000,
                    times.count);
    }
    const QByteArray up = "dvphost_station_up";
    t.Family(up, "gauge",
             QStringLiteral("1 when the station's last finished request got an answer, 0 when "
                            "it got none."));
    // Goes through the answering map and not the traffic figures, so a station shows up here only
    // once a request to it has finished; until then it is neither 1 nor 0.
    for (auto it = f.answering.constBegin(); it != f.answering.constEnd(); ++it)
        t.Sample(up, StationLabel(it.key()), it.value() ? 1 : 0);
}

void WriteLine(MetricsText &t, const LineFigures &f)
{
    const Stats &s = f.stats;
    t.Family("dvphost_link_up", "gauge",
             QStringLiteral("1 while the link to the line is open, 0 once it is lost."));
    t.Sample("dvphost_link_up", {}, f.linkUp ? 1 : 0);
    t.Family("dvphost_line_characters_total", "counter",
             QStringLiteral("Request and reply characters on the line."));
    t.Sample("dvphost_line_characters_total", {}, double(s.charsOnWire));
    t.Family("dvphost_late_replies_total", "counter",
             QStringLiteral("Replies that came after their request's time, dropped."));
    t.Sample("dvphost_late_replies_total", {}, double(s.lateReplies));
    t.Family("dvphost_held_up_total", "counter",
             QStringLiteral("Times this process itself was held up (its waits ended seconds "
                            "late)."));
    t.Sample("dvphost_held_up_total", {}, double(s.heldUpTimes));
    // Leaves out both bus families instead of showing a misleading zero. Since this ends the
    // function, a family that does not depend on the baud rate belongs above it.
    if (f.baud <= 0)
        return;  // no line speed known: no busy time
    const double busy = s.BusySeconds(f.bitsPerChar, f.baud);
    t.Family("dvphost_bus_busy_seconds_total", "counter",
             QStringLiteral("Time the line's characters kept the bus busy at its baud rate; its "
                            "rate is the bus utilisation."));
    t.Sample("dvphost_bus_busy_seconds_total", {}, busy);
    t.Family("dvphost_bus_utilisation_ratio", "gauge",
             QStringLiteral("Share of the time since the link opened that the bus was busy."));
    // Busy time over elapsed time, both in seconds: 3 s busy with elapsedNs at 60e9 gives 0.05.
    // Before any time has passed the share is 0, which avoids a division by zero.
    t.Sample("dvphost_bus_utilisation_ratio", {}, s.elapsedNs > 0 ? busy / (s.elapsedNs / 1e9) : 0);
}

}  // namespace

// Must stay in ascending order, because Histogram never lets a later bucket fall below an earlier
// one. The +Inf bucket is not listed, as Histogram adds it itself.
QVector<double> ResponseBucketBounds()
{
    return {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
}

// Everything goes through one MetricsText, which is what lets it write the header of a family once
// over the whole text.
QByteArray LineMetricsText(const LineFigures &f)
{
    MetricsText t;
    WriteStations(t, f);
    WriteLine(t, f);
    WriteFrontEndFigures(&t);
    return t.Text();
}

void StationAnswers::OnRetired(const PlcVar &finished, int resultCode, const TryReport &)
{
    // A retry does not finish the job; a broadcast is never answered.
    if (resultCode == 0 || finished.station == 0)
        return;
    QMutexLocker lock(&mutex);
    // The newest result replaces the one before: a station that stayed silent and then refuses a
    // request with an exception goes from false to true.
    answering[finished.station] = !IsSilenceResult(resultCode);
}

// Hands out a copy made under the lock, so the caller can walk it without the mutex while
// OnRetired goes on updating the original.
QMap<int, bool> StationAnswers::Answering() const
{
    QMutexLocker lock(&mutex);
    return answering;
}
