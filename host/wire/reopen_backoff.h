// The pause before each try to open a lost link again: short at first (a device server that
// restarts is back within a second or two), doubling up to a bound, so that a line away for
// hours costs one try every few seconds and a line back soon is found soon.
#ifndef DVPHOST_REOPEN_BACKOFF_H
#define DVPHOST_REOPEN_BACKOFF_H

#include <QtGlobal>

const qint64 kReopenFirstMs = 250;
const qint64 kReopenMaxMs = 8000;

// The pause before the try after failedTries failed ones (0: the first try).
inline qint64 ReopenDelayMs(int failedTries)
{
    qint64 ms = kReopenFirstMs;
    for (int i = 0; i < failedTries && ms < kReopenMaxMs; ++i)
        ms *= 2;
    return qMin(ms, kReopenMaxMs);
}

#endif
