/*
 * Turns counted traffic into the closing summary, and keeps response times in a histogram whose
 * bins grow geometrically, so memory stays bounded however many replies are added. BinOf maps a
 * time to a bin, AddInBin counts it there, and Percentile and CountBelow walk the bins from the
 * fastest up. Summary prints the totals first, then the stations, and last the wire figures in a
 * form chosen by the sign of baud. Nothing here locks, so threads sharing these objects must take
 * turns.
 */
#include "stats.h"

#include "wire/other_master.h"

#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kFirstBinMs = 0.01;
constexpr double kBinStep = 1.01;

// "1 transaction", "2 transactions"; the plural where it is not the noun and an s.
QString Counted(qint64 n, const char *noun, const char *plural = nullptr)
{
    if (n == 1)
        return QStringLiteral("1 %1").arg(QLatin1String(noun));
    return QStringLiteral("%1 %2").arg(n).arg(plural ? QLatin1String(plural)
                                                     : QLatin1String(noun) + QLatin1Char('s'));
}

// Upper edge of bin i, which is also where bin i + 1 starts: 0.01 ms for bin 0, 0.0101 ms for bin
// 1. It has to invert BinOf, so both use the same two constants.
double BinTopMs(int i)
{
    return kFirstBinMs * std::pow(kBinStep, i);
}

QString TimesText(const ResponseTimes &times)
{
    // Without replies the mean below would divide by zero.
    if (times.count == 0)
        return QStringLiteral("no replies");
    return QStringLiteral("mean %1 ms, p99 %2 ms, max %3 ms over %4")
        .arg(times.sumMs / double(times.count), 0, 'f', 1)
        .arg(times.Percentile(0.99), 0, 'f', 1)
        .arg(times.maxMs, 0, 'f', 1)
        .arg(Counted(times.count, "reply", "replies"));
}

QString Reasons(const QMap<QString, qint64> &reasons)
{
    QStringList parts;
    for (auto it = reasons.constBegin(); it != reasons.constEnd(); ++it)
        parts << QStringLiteral("%1 x%2").arg(it.key()).arg(it.value());
    return parts.join(QStringLiteral(", "));
}

}  // namespace

// Bin 0 holds times below kFirstBinMs; bin i > 0 those in [first * step^(i-1), first * step^i).
int ResponseTimes::BinOf(double ms)
{
    // Written as a negation so that a NaN, for which >= is false, also lands in bin 0 and never
    // reaches the logarithm.
    if (!(ms >= kFirstBinMs))
        return 0;
    // Exactly 0.01 ms gives logarithm 0 and so bin 1; 1 ms gives 462.8, floored to 462, and so bin
    // 463. Times past the last edge all share the last bin.
    const int i = 1 + int(std::floor(std::log(ms / kFirstBinMs) / std::log(kBinStep)));
    return qBound(1, i, ResponseTimes::kBins - 1);
}

void ResponseTimes::AddInBin(double ms, int bin)
{
    bin = qBound(0, bin, kBins - 1);
    // The new bins start at zero. The vector reaches only as far as the slowest reply so far, so
    // whoever reads it must check its size.
    if (bins.size() <= bin)
        bins.resize(bin + 1);
    bins[bin]++;
    count++;
    sumMs += ms;
    maxMs = qMax(maxMs, ms);
}

double ResponseTimes::Percentile(double q) const
{
    if (count == 0)
        return 0;
    // With 150 replies and q 0.99 the product is 148.5, so the rank is 149 and the walk stops in
    // the bin holding the 149th fastest. The lower bound of 1 matters for q = 0: a rank of 0 would
    // be met by bin 0 even when that is empty.
    const qint64 rank = qBound<qint64>(1, qint64(std::ceil(q * double(count))), count);
    qint64 seen = 0;
    for (int i = 0; i < bins.size(); ++i) {
        seen += bins.at(i);
        // A bin's edge can lie above the times seen: a single reply of 1 ms is in bin 463, whose
        // top is about 1.002 ms, and the maximum brings the result back to 1.
        if (seen >= rank)
            return qMin(BinTopMs(i), maxMs);
    }
    return maxMs;
}

qint64 ResponseTimes::CountBelow(double ms) const
{
    // The bin that ms itself falls in is left out whole, so replies there that were slightly
    // faster are not counted. The histogram may end before that bin, hence the smaller of the two.
    const int last = qMin(BinOf(ms), int(bins.size()));
    qint64 n = 0;
    for (int i = 0; i < last; ++i)
        n += bins.at(i);
    return n;
}

// Summed from the counts per result code, so the total cannot drift from the breakdown that
// Summary prints.
qint64 TrafficCounts::GivenUp() const
{
    qint64 n = 0;
    for (const qint64 v : giveUps)
        n += v;
    return n;
}

namespace {

QString CountsText(const TrafficCounts &c)
{
    return QStringLiteral("%1, %2, %3, %4 given up")
        .arg(Counted(c.transactions, "transaction"),
             Counted(c.goodReplies, "good reply", "good replies"),
             Counted(c.retries, "retry", "retries"))
        .arg(c.GivenUp());
}

}  // namespace

QString Stats::Summary(int bitsPerChar, int baud, bool serial) const
{
    QString s;
    s += QStringLiteral("summary: %1").arg(CountsText(all));
    // The default of -1 hides the figure; a poll that completed no cycle still shows 0.
    if (cycles >= 0)
        s += QStringLiteral(", %1").arg(Counted(cycles, "read cycle"));
    s += QLatin1Char('\n');
    if (!all.giveUps.isEmpty()) {
        QStringList parts;
        for (auto it = all.giveUps.constBegin(); it != all.giveUps.constEnd(); ++it)
            parts << QStringLiteral("result %1 x%2").arg(it.key()).arg(it.value());
        s +=
            QStringLiteral("  give-ups by result code: %1\n").arg(parts.join(QStringLiteral(", ")));
    }
    s += QStringLiteral("  response time: %1\n").arg(TimesText(all.responseMs));
    if (heldUpTimes > 0)
        s += QStringLiteral("  this process was held up %1 time%2 (%3 s in all): left out of the "
                            "response times\n")
                 .arg(heldUpTimes)
                 .arg(heldUpTimes == 1 ? "" : "s")
                 .arg(heldUpMs / 1000.0, 0, 'f', 1);
    if (heldBackMs > 0)
        s += QStringLiteral("  output held polling back %1 s (its reader was slower than the "
                            "polling)\n")
                 .arg(heldBackMs / 1000.0, 0, 'f', 1);
    if (lateReplies > 0)
        s += QStringLiteral("  late replies: %1, dropped, none taken for another request's\n")
                 .arg(lateReplies);
    for (const QString &line : OtherMasterLines())
        s += QStringLiteral("  %1; its frames were dropped, none taken for a reply\n").arg(line);
    for (auto it = stations.constBegin(); it != stations.constEnd(); ++it) {
        const TrafficCounts &c = it.value();
        s += QStringLiteral("  station %1: %2").arg(it.key()).arg(CountsText(c));
        if (!c.giveUpReasons.isEmpty())
            s += QStringLiteral(" (%1)").arg(Reasons(c.giveUpReasons));
        s += QStringLiteral("; response time %1\n").arg(TimesText(c.responseMs));
    }
    if (baud < 0)
        return s;  // no serial line anywhere (Modbus TCP)
    const double seconds = elapsedNs / 1e9;
    if (baud <= 0) {
        // A device server's serial side runs at a baud we were not told, a pseudo-terminal at
        // none: no utilisation.
        s += QStringLiteral("  on the wire: %1 characters over %2 s (%3, so no bus utilisation)\n")
                 .arg(charsOnWire)
                 .arg(seconds, 0, 'f', 2)
                 .arg(serial
                          ? QStringLiteral("a pseudo-terminal has no line speed; --baud gives one")
                          : QStringLiteral("no baud given for the device server's serial side"));
        return s;
    }
    // The returns above leave only a baud over 0, which BusySeconds divides by. For example, 960
    // characters of 10 bits at 9600 baud keep the line busy for 1 s, which over 2 s is 50.0 %.
    const double busySeconds = BusySeconds(bitsPerChar, baud);
    const double utilisation = seconds > 0 ? 100.0 * busySeconds / seconds : 0.0;
    s += QStringLiteral(
             "  bus utilisation: %1 % (%2 characters at %3 baud, %4 bits each, over %5 s)%6\n")
             .arg(utilisation, 0, 'f', 1)
             .arg(charsOnWire)
             .arg(baud)
             .arg(bitsPerChar)
             .arg(seconds, 0, 'f', 2)
             .arg(serial ? QString() : QStringLiteral(", on the device server's serial side"));
    if (utilisation > 100.0)
        s += QStringLiteral("  (more than 100 %: the link moved faster than %1 baud, as a "
                            "pseudo-terminal or a TCP link does)\n")
                 .arg(baud);
    return s;
}

QStringList Stats::OtherMasterLines() const
{
    QStringList lines;
    for (auto it = otherMasterRequests.constBegin(); it != otherMasterRequests.constEnd(); ++it)
        lines << QStringLiteral("%1 (%2 heard)")
                     .arg(OtherMasterSentence(it.key()), Counted(it.value(), "request"));
    return lines;
}
