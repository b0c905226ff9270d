#include "rtu_line.h"

namespace {
const int kExceptionReplyBytes = 5;
}

qint64 CharTimeNs(const LinkSettings &settings)
{
    return qint64(settings.BitsPerChar()) * 1000000000 / qMax(settings.baud, 1);
}

int RtuSilenceMs(const LinkSettings &settings)
{
    const qint64 ns = qMax<qint64>(CharTimeNs(settings) * 7 / 2, 1750000);
    return int((ns + 999999) / 1000000);
}

bool RtuReplyComplete(const QByteArray &reply, int replyLength)
{
    if (reply.size() >= replyLength)
        return true;
    return reply.size() == kExceptionReplyBytes && (uint8_t(reply.at(1)) & 0x80) != 0;
}
