#include "request_limits.h"

#include <QMap>
#include <QPair>

bool CheckRequestLimits(const HostOptions &o, const QList<VarAddress> &reads, QString *error)
{
    if (o.force)
        return true;
    if (o.perRequest > kDvpMaxRegisters) {
        *error =
            QStringLiteral("--per-request %1: a DVP answers at most %2 registers in one request "
                           "(give --force to send more all the same)")
                .arg(o.perRequest)
                .arg(kDvpMaxRegisters);
        return false;
    }
    // Bits are read in 8-bit groups, and neighbours of one station and area merge into one
    // request: refused when the groups of such a run could come to more than a DVP answers.
    const int maxGroups = kDvpMaxBits / 8;
    if (o.perRequest <= maxGroups)
        return true;
    QMap<QPair<int32_t, int32_t>, QPair<int64_t, int64_t>> spans;  // (station, area) -> groups
    for (const VarAddress &a : reads) {
        if (a.areaType > AreaCBit)
            continue;
        const int64_t first = a.index / 8, last = (int64_t(a.index) + a.count - 1) / 8;
        const auto key = qMakePair(a.station, a.areaType);
        auto it = spans.find(key);
        if (it == spans.end())
            it = spans.insert(key, qMakePair(first, last));
        it->first = qMin(it->first, first);
        it->second = qMax(it->second, last);
        const int64_t groups = qMin<int64_t>(it->second - it->first + 1, o.perRequest);
        if (groups > maxGroups) {
            *error = QStringLiteral("--per-request %1: bits are read in groups of 8, and %2 bits "
                                    "(for %3) are more than the %4 a DVP answers in one request; "
                                    "use at most %5 with these bit addresses (or give --force)")
                         .arg(QString::number(o.perRequest), QString::number(8 * groups), a.text,
                              QString::number(kDvpMaxBits), QString::number(maxGroups));
            return false;
        }
    }
    return true;
}
