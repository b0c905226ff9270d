// Traffic figures for the closing summary, over the whole run and per station.
#ifndef DVPHOST_STATS_H
#define DVPHOST_STATS_H

#include <QList>
#include <QMap>
#include <QString>
#include <QVector>

// Response times in bounded memory, since a poll, a console or a bridge may run for weeks:
// count, sum and maximum exactly, and a histogram of bins 1 % wide from 0.01 ms to 1000 s, so
// percentiles are within 1 %.
struct ResponseTimes {
    qint64 count = 0;
    double sumMs = 0;
    double maxMs = 0;
    QVector<qint64> bins;  // grown up to the largest bin used, at most kBins

    static constexpr int kBins = 1853;  // 0.01 ms * 1.01^1852 is about 1000 s

    void Add(double ms) { AddInBin(ms, BinOf(ms)); }
    // The same for a time whose bin is known (one time counted in two places finds it once).
    void AddInBin(double ms, int bin);
    static int BinOf(double ms);
    // Nearest rank: the smallest time that at least q of the replies did not exceed (the upper
    // edge of its bin, never above the maximum). 0 without replies.
    double Percentile(double q) const;
    // Replies faster than ms, to the precision of the bins.
    qint64 CountBelow(double ms) const;
};

struct TrafficCounts {
    qint64 transactions = 0;              // frames sent
    qint64 goodReplies = 0;               // result 1 or 100
    qint64 retries = 0;                   // result 0: the frame goes out again
    QMap<int, qint64> giveUps;            // result code -> jobs given up
    QMap<QString, qint64> giveUpReasons;  // "no reply", "exception 02 (...)" -> jobs given up
    ResponseTimes responseMs;  // request sent -> last reply byte, for every reply received

    qint64 GivenUp() const;
};

struct Stats {
    TrafficCounts all;
    QMap<int, TrafficCounts> stations;
    qint64 charsOnWire = 0;  // request and reply characters
    qint64 elapsedNs = 0;    // from the link's opening to the loop's end
    qint64 cycles = -1;      // read cycles completed (poll only)
    qint64 lateReplies = 0;  // replies that came after their request's time, dropped
    QMap<int, qint64> otherMasterRequests;  // station -> requests heard from another master
    qint64 heldUpTimes = 0;  // the process itself was held up (its waits ended seconds late)
    qint64 heldUpMs = 0;
    qint64 heldBackMs = -1;  // polling waited for its reader (poll, serve, bridge)

    // Several lines, ready to print; baud 0: no line speed known (a TCP link without --baud),
    // below 0: no serial line at all (Modbus TCP); either way no bus utilisation.
    QString Summary(int bitsPerChar, int baud, bool serial) const;
    // The time the characters on the wire kept the line busy at baud (above 0).
    double BusySeconds(int bitsPerChar, int baud) const
    {
        return double(charsOnWire) * bitsPerChar / baud;
    }
    // "another master is polling station 3 on this line (12 requests heard)", one per station.
    QStringList OtherMasterLines() const;
};

#endif
