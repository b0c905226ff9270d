#include "link.h"

#include "serial_link.h"
#include "tcp_link.h"

#include <QIODevice>

QString LinkSettings::Describe() const
{
    if (!tcpHost.isEmpty())
        return QStringLiteral("tcp %1:%2").arg(tcpHost).arg(tcpPort);
    return QStringLiteral("%1 %2 %3%4%5").arg(port).arg(baud).arg(dataBits).arg(QChar(parity)).arg(stopBits);
}

Link::Link(const LinkSettings &s) : settings(s) { clock.start(); }

Link::~Link() = default;

std::unique_ptr<Link> Link::Create(const LinkSettings &s)
{
    if (!s.tcpHost.isEmpty())
        return std::unique_ptr<Link>(new TcpLink(s));
    return std::unique_ptr<Link>(new SerialLink(s));
}

void Link::DiscardInput()
{
    QIODevice *dev = Device();
    // A late reply to an earlier request must not be taken for this one's.
    for (int i = 0; i < 64 && dev->waitForReadyRead(0); ++i)
        dev->readAll();
    dev->readAll();
    if (!replyMayBeLate)
        return;
    replyMayBeLate = false;
    // After a timeout, wait until the line has been silent for two response timeouts, so that a
    // reply that came too late is drained rather than answered; bounded for a chattering line.
    const int settleMs = settings.lateReplySettleMs >= 0 ? qMax(settings.lateReplySettleMs, 1)
                                                         : qMax(2 * settings.responseTimeoutMs, 1);
    const qint64 endMs = clock.elapsed() + 4 * qint64(settleMs);
    while (clock.elapsed() < endMs && dev->waitForReadyRead(settleMs))
        dev->readAll();
}

Exchange Link::Transact(const QByteArray &request, int replyLength)
{
    Exchange ex;
    QIODevice *dev = Device();
    if (!Healthy()) {
        ex.linkLost = true;
        ex.sentAtNs = ex.doneAtNs = clock.nsecsElapsed();
        return ex;
    }
    DiscardInput();
    ex.sentAtNs = clock.nsecsElapsed();
    dev->write(request);
    // Bytes still waiting in our buffer after this long mean the link is stuck.
    const int writeBudgetMs = settings.responseTimeoutMs
                              + int(qint64(request.size()) * settings.BitsPerChar() * 1000
                                    / qMax(settings.baud, 1));
    bool broken = false;
    while (dev->bytesToWrite() > 0 && !broken) {
        const qint64 before = clock.elapsed();
        if (!dev->waitForBytesWritten(writeBudgetMs)) {
            // Giving up long before the time is up is the device reporting trouble (a serial
            // adapter unplugged, a pseudo-terminal whose other side closed).
            broken = clock.elapsed() - before < writeBudgetMs / 2;
            break;
        }
    }
    const qint64 sentNs = clock.nsecsElapsed();
    if (replyLength <= 0 || broken || !Healthy()) {
        ex.linkLost = broken || !Healthy();
        ex.doneAtNs = clock.nsecsElapsed();
        return ex;
    }
    const qint64 responseDeadlineNs = sentNs + qint64(settings.responseTimeoutMs) * 1000000;
    int colonAt = -1;
    bool complete = false;
    while (!complete && ex.reply.size() < replyLength) {
        if (dev->bytesAvailable() <= 0) {
            qint64 waitMs = settings.charTimeoutMs;
            if (ex.reply.isEmpty())
                waitMs = (responseDeadlineNs - clock.nsecsElapsed()) / 1000000;
            if (waitMs <= 0)
                break;
            const qint64 before = clock.elapsed();
            if (!dev->waitForReadyRead(int(waitMs))) {
                broken = clock.elapsed() - before < waitMs / 2;
                break;
            }
        }
        char c = 0;
        while (!complete && ex.reply.size() < replyLength && dev->getChar(&c)) {
            ex.reply.append(c);
            if (c == ':' && colonAt < 0)
                colonAt = ex.reply.size() - 1;
            complete = colonAt >= 0 && ex.reply.size() - colonAt >= 3 && ex.reply.endsWith("\r\n");
        }
        ex.doneAtNs = clock.nsecsElapsed();
    }
    if (ex.reply.isEmpty())
        ex.doneAtNs = clock.nsecsElapsed();
    replyMayBeLate = !complete && ex.reply.size() < replyLength;
    ex.linkLost = broken || !Healthy();
    return ex;
}
