#include "link.h"

#include "mbap_line.h"
#include "rtu_line.h"

#include <QIODevice>

namespace {
// Longest single wait on the device: a stop request is seen after at most this long.
const int kSliceMs = 20;
}  // namespace

QString LinkSettings::Describe() const
{
    if (!tcpHost.isEmpty())
        return QStringLiteral("%1 %2:%3")
            .arg(modbusTcp ? QStringLiteral("modbus-tcp") : QStringLiteral("tcp"), tcpHost)
            .arg(tcpPort);
    return QStringLiteral("%1 %2 %3%4%5")
        .arg(port)
        .arg(baud)
        .arg(dataBits)
        .arg(QChar(parity))
        .arg(stopBits);
}

Link::Link(const LinkSettings &s) : settings(s), late(s.responseTimeoutMs)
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

int Link::DrainStale()
{
    QIODevice *dev = Device();
    int n = 0;
    for (int i = 0; i < 64 && (dev->bytesAvailable() > 0 || dev->waitForReadyRead(0)); ++i) {
        const QByteArray got = dev->readAll();
        if (got.isEmpty())
            break;
        n += got.size();
        stale += got;
    }
    const qint64 now = clock.nsecsElapsed();
    for (const int station :
         settings.modbusTcp ? TakeMbapReplies(&stale) : TakeReplies(&stale, settings.rtu))
        late.Late(station, now);
    // Bounded, for a line that chatters without end.
    if (stale.size() > 4096)
        stale.clear();
    return n;
}

Settle Link::SettleLine(int station, const QByteArray &request)
{
    Settle s;
    s.discarded = DrainStale();
    if (!settings.waitForLateReplies)
        return s;
    const qint64 start = clock.elapsed();
    s.partly = late.OwedPartly(station);
    bool waited = false;
    for (;;) {
        const qint64 leftNs = late.QuietNeededNs(station, request, clock.nsecsElapsed());
        if (leftNs <= 0)
            break;
        waited = true;
        const Wait w = WaitReadable((leftNs + 999999) / 1000000);
        if (w == Wait::Ready)
            s.discarded += DrainStale();
        else if (w != Wait::Timeout)
            break;
    }
    // Only a wait the rule asked for counts: the time the drain itself took on a busy machine
    // is no quiet-line wait.
    s.waitedMs = waited ? qMax<qint64>(1, clock.elapsed() - start) : 0;
    stale.clear();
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
    late.Sent(station, request, ex.sentAtNs);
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
    const qint64 responseDeadlineNs = sentNs + qint64(late.TimeoutMs(station)) * 1000000;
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
            if (settings.modbusTcp) {
                complete = MbapReplyComplete(ex.reply);
                continue;
            }
            if (settings.rtu) {
                complete = RtuReplyComplete(ex.reply, replyLength);
                continue;
            }
            if (c == ':' && colonAt < 0)
                colonAt = ex.reply.size() - 1;
            complete = colonAt >= 0 && ex.reply.size() - colonAt >= 3 && ex.reply.endsWith("\r\n");
        }
        ex.doneAtNs = clock.nsecsElapsed();
        if (settings.modbusTcp && complete && !MbapSameTransaction(request, ex.reply)) {
            // An earlier request's answer, told by its number: dropped, the wait goes on.
            ex.reply.clear();
            complete = false;
        } else if (!settings.modbusTcp && (complete || ex.reply.size() >= replyLength)) {
            // An owed reply to another request, this station's or another's, came first.
            QByteArray whole = ex.reply;
            const QList<int> from = TakeReplies(&whole, settings.rtu);
            const int got = from.size() == 1 && whole.isEmpty() ? from.first() : -1;
            const bool stale =
                got >= 0
                && (got == station ? !late.Answers(got, ex.doneAtNs) : late.Owes(got, ex.doneAtNs));
            if (stale) {
                if (got != station)
                    late.Late(got, ex.doneAtNs);
                ex.reply.clear();
                colonAt = -1;
                complete = false;
            }
        }
    }
    if (ex.reply.isEmpty())
        ex.doneAtNs = clock.nsecsElapsed();
    if (!complete && ex.reply.size() < replyLength)
        late.NoWholeReply(!ex.reply.isEmpty());
    ex.linkLost = broken || !Healthy();
    return ex;
}
