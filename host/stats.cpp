#include "stats.h"

#include <algorithm>
#include <cmath>

QString Stats::Summary(int bitsPerChar, int baud, bool serial) const
{
    QString s;
    qint64 gaveUp = 0;
    for (auto it = giveUps.constBegin(); it != giveUps.constEnd(); ++it)
        gaveUp += it.value();
    s += QStringLiteral("summary: %1 transactions, %2 good replies, %3 retries, %4 given up")
             .arg(transactions)
             .arg(goodReplies)
             .arg(retries)
             .arg(gaveUp);
    if (cycles >= 0)
        s += QStringLiteral(", %1 read cycles").arg(cycles);
    s += QLatin1Char('\n');
    if (!giveUps.isEmpty()) {
        QStringList parts;
        for (auto it = giveUps.constBegin(); it != giveUps.constEnd(); ++it)
            parts << QStringLiteral("result %1 x%2").arg(it.key()).arg(it.value());
        s += QStringLiteral("  give-ups by result code: %1\n").arg(parts.join(QStringLiteral(", ")));
    }
    if (responseMs.isEmpty()) {
        s += QStringLiteral("  response time: no replies\n");
    } else {
        QList<double> sorted = responseMs;
        std::sort(sorted.begin(), sorted.end());
        double sum = 0;
        for (const double v : sorted)
            sum += v;
        // Nearest rank: the smallest time that at least 99 % of the replies did not exceed.
        const int rank = int(std::ceil(0.99 * sorted.size()));
        const double p99 = sorted.at(qBound(0, rank - 1, sorted.size() - 1));
        s += QStringLiteral("  response time: mean %1 ms, p99 %2 ms, max %3 ms over %4 replies\n")
                 .arg(sum / sorted.size(), 0, 'f', 1)
                 .arg(p99, 0, 'f', 1)
                 .arg(sorted.last(), 0, 'f', 1)
                 .arg(sorted.size());
    }
    const double seconds = elapsedNs / 1e9;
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
