// How each write and one-shot read that the user queued ended.
#ifndef DVPHOST_OUTCOME_H
#define DVPHOST_OUTCOME_H

#include <QString>
#include <cstdint>

// clientKind of the jobs dvphost queues; the read list's own entries carry 0.
enum HostClientKind : int32_t { KindWrite = 1, KindOnceRead = 2, KindProbe = 3 };

enum class Outcome { Pending, Good, GivenUp, Dropped, Refused, Unreported, Interrupted, LinkLost };

struct Tracked {
    int32_t kind = 0;
    int32_t id = 0;
    int32_t station = 0;
    QString name;  // the user's address, for the trace
    Outcome outcome = Outcome::Pending;
    int resultCode = -1;         // the driver's result code when it gave one
    QString reason;              // why it failed, in words
    QString hint;                // what to look at, when obvious
    bool silent = false;         // given up because nothing answered
    bool queued = false;         // the export that queued it has returned
    qint64 queuedSeq = 0;        // order of queueing against give-ups
    bool seen = false;           // one of its frames went out
    qint64 suspectSinceMs = -1;  // its station gave up after it was queued and it was not yet seen
    bool idleSinceSuspect = false;
    qint64 queuedAtMs = 0;
    qint64 resolvedAtMs = 0;
};

// "ok", "given up: no reply from station 4 within 500 ms (4 attempts)", ...
QString OutcomeText(const Tracked &t);
// The one-word status of CSV and JSON: ok, given-up, dropped, ...
QString OutcomeKey(Outcome outcome);

#endif
