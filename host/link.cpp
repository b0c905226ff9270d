#include "link.h"

#include "rtu_line.h"

#include <QIODevice>

namespace {
// Longest single wait on the device: a stop request is seen after at most this long.
const int kSliceMs = 20;
}  // namespace

QString LinkSettings::Describe() const
{
    if (!tcpHost.isEmpty())
        return QStringLiteral("tcp %1:%2").arg(tcpHost).arg(tcpPort);
    return QStringLiteral("%1 %2 %3%4%5")
        .arg(port)
        .arg(baud)
        .arg(dataBits)
        .arg(QChar(parity))
        .arg(stopBits);
}

Link::Link(const LinkSettings &s) : settings(s)
{
    clock.start();
}

Link::~Link() = default;

Link::Wait Link::WaitReadable(qint64 ms)
{
    QIODevice *dev = Device();
    const qint64 end = clock.elapsed() + ms;
    for (;;) {
        if (dev->bytesAvailable() > 0)
            return Wait::Ready;
        if (Aborted())
            return Wait::Aborted;
        const qint64 left = end - clock.elapsed();
        if (left <= 0)
            return Wait::Timeout;
        const int slice = int(qMin<qint64>(left, kSliceMs));
        const qint64 before = clock.elapsed();
        if (dev->waitForReadyRead(slice))
            return Wait::Ready;
        // Giving up long before the time is up is the device reporting trouble (a serial
        // adapter unplugged, a pseudo-terminal whose other side closed, a peer that closed).
        if (!Healthy() || (slice >= 10 && clock.elapsed() - before < slice / 2))
            return Wait::Broken;
    }
}

Settle Link::SettleLine(int station)
{
    Settle s;
    QIODevice *dev = Device();
    // A late reply to an earlier request must not be taken for this one's.
    for (int i = 0; i < 64 && dev->waitForReadyRead(0); ++i)
        s.discarded += int(dev->readAll().size());
    s.discarded += int(dev->readAll().size());
    const int quietMs = settings.lateReplySettleMs >= 0 ? qMax(settings.lateReplySettleMs, 1)
                                                        : qMax(2 * settings.responseTimeoutMs, 1);
    // Long after the lapse, a late reply would have come and gone.
    if (replyMayBeLate && clock.elapsed() - lateSinceMs > 4 * qint64(quietMs))
        replyMayBeLate = false;
    if (!replyMayBeLate || station != lateStation)
        return s;
    replyMayBeLate = false;
    // Bounded, for a line that chatters without end.
    const qint64 start = clock.elapsed();
    const qint64 endMs = start + 4 * qint64(quietMs);
    while (clock.elapsed() < endMs) {
        if (WaitReadable(qMin<qint64>(quietMs, endMs - clock.elapsed())) != Wait::Ready)
            break;
        s.discarded += int(dev->readAll().size());
    }
    s.waitedMs = clock.elapsed() - start;
    return s;
}

Exchange Link::Transact(const QByteArray &request, int replyLength, int station)
{
    Exchange ex;
    QIODevice *dev = Device();
    ex.sentAtNs = clock.nsecsElapsed();
    if (!Healthy()) {
        ex.linkLost = true;
        ex.doneAtNs = ex.sentAtNs;
        return ex;
    }
    dev->write(request);
    // Bytes still waiting in our buffer after this long mean the link is stuck.
    const qint64 writeBudgetMs =
        settings.responseTimeoutMs
        + qint64(request.size()) * settings.BitsPerChar() * 1000 / qMax(settings.baud, 1);
    const qint64 writeEnd = clock.elapsed() + writeBudgetMs;
    bool broken = false;
    while (dev->bytesToWrite() > 0 && !broken && !ex.aborted) {
        const qint64 left = writeEnd - clock.elapsed();
        if (left <= 0) {
            broken = true;
            break;
        }
        const int slice = int(qMin<qint64>(left, kSliceMs));
        const qint64 before = clock.elapsed();
        if (!dev->waitForBytesWritten(slice))
            broken = !Healthy() || (slice >= 10 && clock.elapsed() - before < slice / 2);
        ex.aborted = Aborted();
    }
    const qint64 sentNs = clock.nsecsElapsed();
    if (replyLength <= 0 || broken || ex.aborted || !Healthy()) {
        ex.linkLost = broken || !Healthy();
        ex.doneAtNs = clock.nsecsElapsed();
        return ex;
    }
    const qint64 responseDeadlineNs = sentNs + qint64(settings.responseTimeoutMs) * 1000000;
    int colonAt = -1;
    bool complete = false;
    // A TCP device server's gaps are the network's, not the line's: there the char timeout
    // ends an RTU reply too.
    const int gapMs = settings.rtu && settings.tcpHost.isEmpty()
                          ? RtuSilenceMs(settings.baud, settings.BitsPerChar())
                          : settings.charTimeoutMs;
    while (!complete && ex.reply.size() < replyLength) {
        if (dev->bytesAvailable() <= 0) {
            qint64 waitMs = gapMs;
            if (ex.reply.isEmpty())
                waitMs = (responseDeadlineNs - clock.nsecsElapsed() + 999999) / 1000000;
            if (waitMs <= 0)
                break;
            const Wait w = WaitReadable(waitMs);
            if (w == Wait::Broken)
                broken = true;
            if (w == Wait::Aborted)
                ex.aborted = true;
            if (w != Wait::Ready)
                break;
        }
        char c = 0;
        while (!complete && ex.reply.size() < replyLength && dev->getChar(&c)) {
            ex.reply.append(c);
            if (settings.rtu) {
                complete = RtuReplyComplete(ex.reply, replyLength);
                continue;
            }
            if (c == ':' && colonAt < 0)
                colonAt = ex.reply.size() - 1;
            complete = colonAt >= 0 && ex.reply.size() - colonAt >= 3 && ex.reply.endsWith("\r\n");
        }
        ex.doneAtNs = clock.nsecsElapsed();
    }
    if (ex.reply.isEmpty())
        ex.doneAtNs = clock.nsecsElapsed();
    if (!complete && ex.reply.size() < replyLength) {
        replyMayBeLate = true;
        lateStation = station;
        lateSinceMs = clock.elapsed();
    }
    ex.linkLost = broken || !Healthy();
    return ex;
}
