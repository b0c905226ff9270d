// Prometheus' text exposition format (0.0.4), written by hand since it is a few lines: families
// with their HELP and TYPE lines once, samples with escaped label values, histograms with their
// cumulative buckets, +Inf, _sum and _count.
#ifndef DVPHOST_METRICS_TEXT_H
#define DVPHOST_METRICS_TEXT_H

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QVector>

// Label names are ours (identifiers); values may be anybody's text and are escaped.
typedef QList<QPair<QByteArray, QString>> MetricLabels;

// A label value as the format writes it between quotes: backslash, quote and newline escaped.
QByteArray EscapeLabelValue(const QString &value);
// A sample value: the shortest text that reads back as v; +Inf, -Inf and NaN as Prometheus
// spells them.
QByteArray MetricNumber(double v);

class MetricsText {
public:
    // Starts a family; its HELP and TYPE lines come once, however often it is started. The
    // samples of one family must follow it together.
    void Family(const QByteArray &name, const char *type, const QString &help);
    void Sample(const QByteArray &name, const MetricLabels &labels, double value);
    // A histogram's samples under the family name: counts of the observations at or below each
    // bound (ascending), cumulative as the format wants them, then +Inf (every observation),
    // _sum and _count.
    void Histogram(const QByteArray &name, const MetricLabels &labels,
                   const QVector<double> &bounds, const QVector<qint64> &cumulative, double sum,
                   qint64 count);
    const QByteArray &Text() const { return out; }

private:
    QByteArray out;
    QSet<QByteArray> started;
};

#endif
