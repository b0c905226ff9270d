// Traffic figures for the closing summary, over the whole run and per station.
#ifndef DVPHOST_STATS_H
#define DVPHOST_STATS_H

#include <QList>
#include <QMap>
#include <QString>

struct TrafficCounts {
    qint64 transactions = 0;   // frames sent
    qint64 goodReplies = 0;    // result 1 or 100
    qint64 retries = 0;        // result 0: the frame goes out again
    QMap<int, qint64> giveUps; // result code -> jobs given up
    QMap<QString, qint64> giveUpReasons;  // "no reply", "exception 02 (...)" -> jobs given up
    QList<double> responseMs;  // request sent -> last reply byte, for every reply received

    qint64 GivenUp() const;
};

struct Stats {
    TrafficCounts all;
    QMap<int, TrafficCounts> stations;
    qint64 charsOnWire = 0;    // request and reply characters
    qint64 elapsedNs = 0;      // from the link's opening to the loop's end
    qint64 cycles = -1;        // read cycles completed (poll only)

    // Several lines, ready to print.
    QString Summary(int bitsPerChar, int baud, bool serial) const;
};

#endif
