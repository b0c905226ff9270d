// The console's trends: a bounded history of every shown value, kept on the server so that a
// page opened later still sees the last hour.
#ifndef DVPHOST_WEB_TREND_HISTORY_H
#define DVPHOST_WEB_TREND_HISTORY_H

#include <QVector>

#include <cstdint>

struct TrendPoint {
    double t = 0;         // seconds since the epoch, as the page's time axis takes them
    double value = 0;     // NaN: no value known
    bool failed = false;  // the read behind it was given up (the value is the last one known)
};

class TrendHistory {
public:
    // series values, each kept for spanMs; all of them together hold at most budget points, so a
    // series keeps at least one point per spanMs/capacity and drops what comes faster.
    TrendHistory(int series, int64_t spanMs, int budget);

    int Series() const { return int(rings.size()); }
    int Capacity() const { return capacity; }
    int64_t SpacingMs() const { return spacingMs; }

    // Adds a point unless the series' last one is closer than the spacing; a failure after a
    // good point is always kept, so the mark is not lost to thinning.
    void Add(int series, const TrendPoint &p);
    // Whether some series would keep a point at t that is no new failure: false while every
    // series has one closer than the spacing, so that a caller with no failure to add can skip
    // the series one by one.
    bool Due(double t);
    // The points of the last seconds (all when seconds <= 0), oldest first, and never older
    // than the span before nowT.
    QVector<TrendPoint> Points(int series, double nowT, double seconds) const;

private:
    struct Ring {
        QVector<TrendPoint> points;
        int first = 0;  // oldest, once full
        bool full = false;
    };
    const TrendPoint &At(const Ring &r, int i) const;
    int Size(const Ring &r) const { return r.full ? capacity : r.points.size(); }

    QVector<Ring> rings;
    double oldestLastT = 0;  // the earliest of the series' newest points; any empty: -infinity
    bool oldestStale = true;
    int capacity = 1;
    int64_t spanMs = 0;
    int64_t spacingMs = 0;
};

#endif
