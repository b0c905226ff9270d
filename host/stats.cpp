/*
 * Turns the traffic counters into the text of the closing summary: the totals first, then a line
 * per station, then how busy the line was. The totals and the stations hold the same kind of
 * counts, so the same helpers format both. Nothing here changes the counters.
 */
#include "stats.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

QString ResponseTimes(const QList<double> &times)
{
    // The mean below divides by the number of replies, so an empty list has to leave here.
    if (times.isEmpty())
        return QStringLiteral("no replies");
    QList<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    for (const double v : sorted)
        sum += v;
    // Nearest rank: the smallest time that at least 99 % of the replies did not exceed.
    const int rank = int(std::ceil(0.99 * sorted.size()));
    // With 150 replies the rank is ceil(148.5) = 149, hence index 148. Below 100 replies the rank
    // is the last one, and p99 equals the maximum.
    const double p99 = sorted.at(qBound(0, rank - 1, sorted.size() - 1));
    return QStringLiteral("mean %1 ms, p99 %2 ms, max %3 ms over %4 replies")
        .arg(sum / sorted.size(), 0, 'f', 1)
        .arg(p99, 0, 'f', 1)
        .arg(sorted.last(), 0, 'f', 1)
        .arg(sorted.size());
}

QString Reasons(const QMap<QString, qint64> &reasons)
{
    // QMap iterates in key order, so the reasons come out sorted by text, as in "exception 02 x1,
    // no reply x3".
    QStringList parts;
    for (auto it = reasons.constBegin(); it != reasons.constEnd(); ++it)
        parts << QStringLiteral("%1 x%2").arg(it.key()).arg(it.value());
    return parts.join(QStringLiteral(", "));
}

} // namespace

// Adds up the jobs over all result codes; 0 when there were none.
qint64 TrafficCounts::GivenUp() const
{
    qint64 n = 0;
    for (const qint64 v : giveUps)
        n += v;
    return n;
}

QString Stats::Summary(int bitsPerChar, int baud, bool serial) const
{
    QString s;
    s += QStringLiteral("summary: %1 transactions, %2 good replies, %3 retries, %4 given up")
             .arg(all.transactions)
             .arg(all.goodReplies)
             .arg(all.retries)
             .arg(all.GivenUp());
    // A negative count means that cycles do not apply, while 0 is a real figure and is printed.
    if (cycles >= 0)
        s += QStringLiteral(", %1 read cycles").arg(cycles);
    s += QLatin1Char('\n');
    if (!all.giveUps.isEmpty()) {
        QStringList parts;
        for (auto it = all.giveUps.constBegin(); it != all.giveUps.constEnd(); ++it)
            parts << QStringLiteral("result %1 x%2").arg(it.key()).arg(it.value());
        s += QStringLiteral("  give-ups by result code: %1\n").arg(parts.join(QStringLiteral(", ")));
    }
    s += QStringLiteral("  response time: %1\n").arg(ResponseTimes(all.responseMs));
    for (auto it = stations.constBegin(); it != stations.constEnd(); ++it) {
        const TrafficCounts &c = it.value();
        s += QStringLiteral("  station %1: %2 transactions, %3 good replies, %4 retries, %5 given up")
                 .arg(it.key())
                 .arg(c.transactions)
                 .arg(c.goodReplies)
                 .arg(c.retries)
                 .arg(c.GivenUp());
        if (!c.giveUpReasons.isEmpty())
            s += QStringLiteral(" (%1)").arg(Reasons(c.giveUpReasons));
        s += QStringLiteral("; response time %1\n").arg(ResponseTimes(c.responseMs));
    }
    const double seconds = elapsedNs / 1e9;
    // For example, 9600 characters of 10 bits at 9600 baud take 10 s, which is 25.0 % of a 40 s
    // run. The lower bound of 1 keeps a zero baud from dividing by zero.
    const double busySeconds = double(charsOnWire) * bitsPerChar / qMax(baud, 1);
    const double utilisation = seconds > 0 ? 100.0 * busySeconds / seconds : 0.0;
    s += QStringLiteral("  bus utilisation: %1 % (%2 characters at %3 baud, %4 bits each, over %5 s)%6\n")
             .arg(utilisation, 0, 'f', 1)
             .arg(charsOnWire)
             .arg(baud)
             .arg(bitsPerChar)
             .arg(seconds, 0, 'f', 2)
             .arg(serial ? QString() : QStringLiteral(", on the device server's serial side"));
    if (utilisation > 100.0)
        s += QStringLiteral("  (more than 100 %: the link moved faster than %1 baud, as a "
                            "pseudo-terminal or a TCP link does)\n").arg(baud);
    return s;
}
