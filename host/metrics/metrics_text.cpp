/*
 * Builds the metrics text by appending to one buffer, so the order of calls is the order of the
 * output: a caller starts a family, then writes its samples or histogram before the next family.
 * Label values, help texts and numbers each pass through their own formatter on the way.
 */
#include "metrics_text.h"

#include <charconv>
#include <cmath>

QByteArray EscapeLabelValue(const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    QByteArray out;
    out.reserve(utf8.size());
    // Going byte by byte cannot split a character, as the bytes of a multi-byte UTF-8 character
    // are all 0x80 or above.
    for (const char c : utf8) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

QByteArray MetricNumber(double v)
{
    if (std::isnan(v))
        return "NaN";
    if (std::isinf(v))
        return v > 0 ? "+Inf" : "-Inf";
    char buffer[32];
    // Independent of the locale, so the decimal sign is always a point. No terminating zero is
    // written, hence the length taken from the end pointer.
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, v);
    return QByteArray(buffer, int(r.ptr - buffer));
}

namespace {

// HELP text escapes backslash and newline only.
QByteArray EscapeHelp(const QString &help)
{
    QByteArray out = help.toUtf8();
    // Backslashes go first; the other way round, the backslash put in for a newline would itself
    // be doubled.
    out.replace('\\', "\\\\");
    out.replace('\n', "\\n");
    return out;
}

QByteArray LabelText(const MetricLabels &labels, const QByteArray &le = QByteArray())
{
    if (labels.isEmpty() && le.isEmpty())
        return QByteArray();
    QByteArray out = "{";
    for (const QPair<QByteArray, QString> &l : labels) {
        // A size of 1 is the opening brace alone, so the first label gets no comma.
        if (out.size() > 1)
            out += ',';
        out += l.first + "=\"" + EscapeLabelValue(l.second) + '"';
    }
    if (!le.isEmpty()) {
        if (out.size() > 1)
            out += ',';
        out += "le=\"" + le + '"';
    }
    return out + '}';
}

}  // namespace

void MetricsText::Family(const QByteArray &name, const char *type, const QString &help)
{
    // Lets a caller start the family again before each sample, as WriteFrontEndFigures does; the
    // first type and help stand.
    if (started.contains(name))
        return;
    started.insert(name);
    out += "# HELP " + name + ' ' + EscapeHelp(help) + '\n';
    out += "# TYPE " + name + ' ' + type + '\n';
}

void MetricsText::Sample(const QByteArray &name, const MetricLabels &labels, double value)
{
    out += name + LabelText(labels) + ' ' + MetricNumber(value) + '\n';
}

void MetricsText::Histogram(const QByteArray &name, const MetricLabels &labels,
                            const QVector<double> &bounds, const QVector<qint64> &cumulative,
                            double sum, qint64 count)
{
    // Never fewer at a higher bound, never more than all: a count that went down between two
    // reads of the bins would make Prometheus drop the histogram.
    qint64 seen = 0;
    for (int i = 0; i < bounds.size(); ++i) {
        // With a count of 7, the inputs 4, 3, 9 come out as 4, 4, 7. A missing entry reads as 0
        // and so repeats the previous bucket.
        seen = qBound(seen, cumulative.value(i), count);
        out += name + "_bucket" + LabelText(labels, MetricNumber(bounds.at(i))) + ' '
               + QByteArray::number(seen) + '\n';
    }
    out += name + "_bucket" + LabelText(labels, "+Inf") + ' ' + QByteArray::number(count) + '\n';
    out += name + "_sum" + LabelText(labels) + ' ' + MetricNumber(sum) + '\n';
    out += name + "_count" + LabelText(labels) + ' ' + QByteArray::number(count) + '\n';
}
