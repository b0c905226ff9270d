/*
 * Bounds a job's wire time: 2 retries make 3 tries of two frame times each, 6 in all.
 */
#include "session.h"

qint64 JobBoundMs(const HostOptions &o)
{
    const qint64 chars = 40 + 8 * qint64(o.perRequest);
    const qint64 wireMs = chars * o.link.BitsPerChar() * 1000 / qMax(o.link.baud, 1);
    const qint64 frameMs = o.link.responseTimeoutMs + o.link.charTimeoutMs + wireMs + 20;
    return (qint64(o.retries) + 1) * 2 * frameMs;
}
