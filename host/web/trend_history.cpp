#include "trend_history.h"

#include <QtGlobal>

#include <cmath>
#include <limits>

TrendHistory::TrendHistory(int series, int64_t span, int budget)
    : rings(qMax(series, 0)), spanMs(qMax<int64_t>(span, 1))
{
    capacity = qMax(1, budget / qMax(series, 1));
    spacingMs = spanMs / capacity;
}

const TrendPoint &TrendHistory::At(const Ring &r, int i) const
{
    return r.points.at(r.full ? (r.first + i) % capacity : i);
}

void TrendHistory::Add(int series, const TrendPoint &p)
{
    if (series < 0 || series >= rings.size())
        return;
    Ring &r = rings[series];
    const int n = Size(r);
    if (n > 0) {
        const TrendPoint &last = At(r, n - 1);
        const bool newFailure = p.failed && !last.failed;
        if (!newFailure && (p.t - last.t) * 1000.0 < double(spacingMs))
            return;
    }
    // The earliest newest point moves only with its own series, a series' first point, or a
    // point earlier still.
    oldestStale =
        oldestStale || n == 0 || At(r, n - 1).t <= oldestLastT || p.t < oldestLastT;
    if (!r.full) {
        // Room for the whole ring at once: grown by doubling, the last step could leave up to
        // as much again unused for good.
        if (r.points.isEmpty())
            r.points.reserve(capacity);
        r.points.append(p);
        r.full = r.points.size() == capacity;
        return;
    }
    r.points[r.first] = p;
    r.first = (r.first + 1) % capacity;
}

bool TrendHistory::Due(double t)
{
    if (oldestStale) {
        oldestLastT = std::numeric_limits<double>::infinity();
        for (const Ring &r : qAsConst(rings)) {
            if (r.points.isEmpty()) {
                oldestLastT = -std::numeric_limits<double>::infinity();
                break;
            }
            oldestLastT = qMin(oldestLastT, At(r, Size(r) - 1).t);
        }
        oldestStale = false;
    }
    // Add's own test against the earliest newest point: were it too close there, it is in every
    // series.
    return rings.isEmpty() || !((t - oldestLastT) * 1000.0 < double(spacingMs));
}

QVector<TrendPoint> TrendHistory::Points(int series, double nowT, double seconds) const
{
    QVector<TrendPoint> out;
    if (series < 0 || series >= rings.size())
        return out;
    const Ring &r = rings.at(series);
    const double span = spanMs / 1000.0;
    const double from = nowT - (seconds > 0 ? qMin(seconds, span) : span);
    const int n = Size(r);
    for (int i = 0; i < n; ++i) {
        const TrendPoint &p = At(r, i);
        if (p.t >= from)
            out.append(p);
    }
    return out;
}
