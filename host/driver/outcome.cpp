/*
 * Renders an Outcome in two forms: a sentence for people, with details from the Tracked record,
 * and a fixed key for CSV and JSON output. Both switches have no default, so a compiler can warn
 * when a new enumerator lacks its text.
 */
#include "outcome.h"

QString OutcomeText(const Tracked &t)
{
    switch (t.outcome) {
    case Outcome::Pending: return QStringLiteral("pending");
    case Outcome::Good: return QStringLiteral("ok");
    case Outcome::GivenUp:
        // Result 41 with no reason gives "given up (result 41)". The reason is substituted last,
        // so a percent sign in it is not taken for a placeholder.
        return t.reason.isEmpty()
                   ? QStringLiteral("given up (result %1)").arg(t.resultCode)
                   : QStringLiteral("given up (result %1): %2").arg(t.resultCode).arg(t.reason);
    case Outcome::Dropped:
        return QStringLiteral("dropped (station %1 gave up before it was sent)").arg(t.station);
    case Outcome::Refused: return QStringLiteral("refused by the driver");
    case Outcome::Unreported: return QStringLiteral("no report in time");
    case Outcome::Interrupted: return QStringLiteral("interrupted, not confirmed");
    case Outcome::LinkLost: return QStringLiteral("not confirmed: the link was lost");
    }
    return QString();
}

QString OutcomeKey(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Pending: return QStringLiteral("pending");
    case Outcome::Good: return QStringLiteral("ok");
    case Outcome::GivenUp: return QStringLiteral("given-up");
    case Outcome::Dropped: return QStringLiteral("dropped");
    case Outcome::Refused: return QStringLiteral("refused");
    case Outcome::Unreported: return QStringLiteral("unreported");
    case Outcome::Interrupted: return QStringLiteral("interrupted");
    case Outcome::LinkLost: return QStringLiteral("link-lost");
    }
    // Reached only by a value outside the enumerators.
    return QString();
}
