#include "job_feeder.h"

#include <QSet>

#include <QVector>
#include <algorithm>

namespace {

typedef QPair<int32_t, int32_t> Key;

// What keeps the pieces not yet queued from going out.
struct Stops {
    bool multiStation = false;
    Outcome all = Outcome::Pending;  // interrupted, link lost, or a report that never came
    QSet<int32_t> stations;          // gave up (any, in single-station mode)
    bool anyStation = false;
    QMap<int, Tracked> groups;  // the first failure of each group

    void Note(const FeedPiece &p, const Tracked &t)
    {
        if (t.outcome == Outcome::Good)
            return;
        if (!groups.contains(p.group))
            groups.insert(p.group, t);
        if (t.outcome == Outcome::GivenUp || t.outcome == Outcome::Dropped) {
            anyStation = anyStation || !multiStation;
            stations.insert(p.station);
        } else if (t.outcome != Outcome::Refused) {
            all = t.outcome;
        }
    }
    // The outcome that stops a piece, Pending when none does.
    Tracked Stopping(const FeedPiece &p) const
    {
        Tracked t;
        t.kind = p.kind;
        t.station = p.station;
        t.name = p.name;
        if (all != Outcome::Pending) {
            t.outcome = all;
            t.reason = QStringLiteral("not sent");
        } else if (anyStation || stations.contains(p.station)) {
            t.outcome = Outcome::Dropped;
        } else if (groups.contains(p.group)) {
            const Tracked &first = groups.value(p.group);
            t.outcome = first.outcome;
            t.resultCode = first.resultCode;
            t.reason = first.reason;
            t.hint = first.hint;
            t.silent = first.silent;
        }
        return t;
    }
};

}  // namespace

QList<Tracked> FeedAndWait(Session &s, const QList<FeedPiece> &pieces)
{
    const qint64 bound = JobBoundMs(*s.options);
    QList<Tracked> out;
    for (int i = 0; i < pieces.size(); ++i)
        out.append(Tracked());
    QList<QPair<int, Key>> waiting;  // queued and not ended, oldest first
    int used = 0;                    // entries of ours the driver holds
    Stops stops;
    stops.multiStation = s.options->multiStation;
    int next = 0;
    while (next < pieces.size() || !waiting.isEmpty()) {
        while (next < pieces.size()) {
            const FeedPiece &p = pieces.at(next);
            const Tracked stop = stops.Stopping(p);
            if (stop.outcome != Outcome::Pending) {
                out[next++] = stop;
                continue;
            }
            if (!waiting.isEmpty() && used + p.entries > kFeedWindow)
                break;
            const auto sameTarget = [&](const QPair<int, Key> &w) {
                return pieces.at(w.first).target == p.target;
            };
            if (!p.target.isEmpty() && std::any_of(waiting.begin(), waiting.end(), sameTarget))
                break;
            if (s.loop->LinkDown(nullptr)) {
                // It would wait in the driver until the link is back, only to be withdrawn
                // then (RequestLoop::SetReopenLink): it fails now.
                Tracked t = stops.Stopping(p);
                t.outcome = Outcome::LinkLost;
                t.reason = QStringLiteral("not sent: the link is down");
                out[next] = t;
                stops.Note(p, out.at(next++));
                continue;
            }
            const int32_t id = s.tracker->NextId();
            s.tracker->Register(p.kind, id, p.station, p.name);
            if (p.queue(id) == 0) {
                s.tracker->Resolve(p.kind, id, Outcome::Refused);
                // A full list frees up as our own pieces end: try again then.
                if (!waiting.isEmpty())
                    break;
                out[next] = s.tracker->Get(p.kind, id);
                stops.Note(p, out.at(next++));
                continue;
            }
            s.tracker->MarkQueued(p.kind, id);
            waiting.append(qMakePair(next++, Key(p.kind, id)));
            used += p.entries;
        }
        s.loop->Wake();
        if (waiting.isEmpty())
            continue;
        // Lists are served in order, so the oldest piece ends first; once a report failed to
        // come, the rest are not waited for either.
        const int oldest = waiting.first().first;
        const qint64 timeoutMs = stops.all == Outcome::Unreported
                                     ? 0
                                     : qint64(pieces.at(oldest).entries + 5) * bound + 2000;
        s.tracker->WaitAll(QList<Key>() << waiting.first().second, timeoutMs, bound, s.interrupted);
        for (int w = 0; w < waiting.size();) {
            const Tracked t =
                s.tracker->Get(waiting.at(w).second.first, waiting.at(w).second.second);
            if (t.outcome == Outcome::Pending) {
                ++w;
                continue;
            }
            const int i = waiting.at(w).first;
            out[i] = t;
            stops.Note(pieces.at(i), t);
            used -= pieces.at(i).entries;
            waiting.removeAt(w);
        }
    }
    return out;
}

Tracked ItemOutcome(const QList<Tracked> &pieces)
{
    for (const Tracked &t : pieces) {
        if (t.outcome != Outcome::Good)
            return t;
    }
    return pieces.isEmpty() ? Tracked() : pieces.last();
}

QList<Tracked> ItemOutcomes(const QList<FeedPiece> &pieces, const QList<Tracked> &results,
                            int groups)
{
    QVector<QList<Tracked>> of(groups);
    for (int i = 0; i < pieces.size(); ++i)
        of[pieces.at(i).group].append(results.at(i));
    QList<Tracked> out;
    for (const QList<Tracked> &r : of)
        out.append(ItemOutcome(r));
    return out;
}
