#include "link.h"

#include "mbap_line.h"
#include "rtu_line.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace {
// Bytes read at once: more than any reply.
const int kReadChunk = 1024;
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
    readBuffer.reserve(kReadChunk);
}

Link::~Link() = default;

void Link::SetWakeups(const QAtomicInt *flag, int stop, int interrupt, std::function<void()> on)
{
    abort = flag;
    stopFd = stop;
    interruptFd = interrupt;
    onInterrupt = std::move(on);
}

void Link::ResetFailure()
{
    ioError.clear();
    peerClosed = false;
}

Link::Wait Link::WaitFor(bool writable, qint64 ns)
{
    const qint64 end = clock.nsecsElapsed() + qMax<qint64>(ns, 0);
    for (;;) {
        if (Aborted())
            return Wait::Aborted;
        if (!Healthy())
            return Wait::Broken;
        pollfd fds[3] = {{Fd(), short(writable ? POLLOUT : POLLIN), 0},
                         {stopFd, POLLIN, 0},
                         {interruptFd, POLLIN, 0}};
        const nfds_t n = interruptFd >= 0 ? 3 : stopFd >= 0 ? 2 : 1;
        const qint64 left = end - clock.nsecsElapsed();
        timespec ts = {time_t(qMax<qint64>(left, 0) / 1000000000),
                       long(qMax<qint64>(left, 0) % 1000000000)};
        const int r = ppoll(fds, n, &ts, nullptr);
        if (r < 0 && errno != EINTR) {
            ioError = QString::fromLocal8Bit(strerror(errno));
            return Wait::Broken;
        }
        if (r > 0 && n >= 3 && (fds[2].revents & POLLIN)) {
            // Ctrl-C: the waiters for our results hear it now; the exchange goes on until
            // they stop the loop.
            interruptFd = -1;
            if (onInterrupt)
                onInterrupt();
        }
        if (r > 0 && n >= 2 && (fds[1].revents & POLLIN))
            return Wait::Aborted;
        const short got = r > 0 ? fds[0].revents : 0;
        if (got & (writable ? POLLOUT : POLLIN))
            return Wait::Ready;
        // Hung up or failed with nothing left to read: a pseudo-terminal whose other side
        // closed, an adapter unplugged, a peer gone.
        if (got & (POLLHUP | POLLERR | POLLNVAL)) {
            if (ioError.isEmpty())
                ioError = (got & POLLNVAL) ? QStringLiteral("closed") : QStringLiteral("hung up");
            peerClosed = (got & POLLHUP) != 0;
            return Wait::Broken;
        }
        if (r == 0 || end - clock.nsecsElapsed() <= 0)
            return Wait::Timeout;
    }
}

bool Link::ReadSome(QByteArray *to)
{
    for (int i = 0; i < 64; ++i) {
        char buf[kReadChunk];
        const ssize_t n = read(Fd(), buf, sizeof buf);
        if (n > 0) {
            to->append(buf, int(n));
            lastLineNs = clock.nsecsElapsed();
            if (n < ssize_t(sizeof buf))
                return true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if ((n == 0 && !zeroReadEnds) || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)))
            return true;
        // End of file: the peer closed; EIO: the pseudo-terminal's other side is gone.
        peerClosed = n == 0 || errno == EIO || errno == ECONNRESET;
        ioError = n == 0 ? QStringLiteral("end of file") : QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    return true;
}

bool Link::WriteAll(const QByteArray &bytes, qint64 budgetNs, bool *aborted)
{
    const qint64 end = clock.nsecsElapsed() + budgetNs;
    int done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(Fd(), bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += int(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            peerClosed = errno == EPIPE || errno == ECONNRESET || errno == EIO;
            ioError = QString::fromLocal8Bit(strerror(errno));
            return false;
        }
        // Bytes still waiting in our buffer after this long mean the link is stuck.
        const Wait w = WaitFor(true, end - clock.nsecsElapsed());
        if (w == Wait::Aborted) {
            *aborted = true;
            return true;
        }
        if (w != Wait::Ready) {
            if (ioError.isEmpty())
                ioError = QStringLiteral("the request could not be sent");
            return false;
        }
    }
    lastLineNs = clock.nsecsElapsed();
    return true;
}

QByteArray Link::AskedMessage(const QByteArray &request) const
{
    // The request is dvphost's own: its CRC is the only check the classifying would make.
    if (settings.rtu)
        return request.size() >= 5 && RtuCrcOk(request) ? request.left(request.size() - 2)
                                                        : QByteArray();
    return ClassifyFrame(request, false).message;
}

int Link::DrainStale()
{
    const int before = stale.size();
    if (Healthy())
        ReadSome(&stale);
    const int n = stale.size() - before;
    const qint64 now = clock.nsecsElapsed();
    if (settings.modbusTcp) {
        const QList<int> replies = TakeMbapReplies(&stale);
        for (const int station : replies)
            late.Late(station, now);
    } else {
        // Another master's requests and the replies to them are no late replies of ours.
        const QList<HeardFrame> frames = TakeFrames(&stale, settings.rtu);
        for (const HeardFrame &f : frames) {
            if (!others.Heard(f) && f.role != FrameRole::Request)
                late.Late(f.station, now);
        }
    }
    // Bounded, for a line that chatters without end.
    if (stale.size() > 4096)
        stale.clear();
    return n;
}

void Link::KeepFrameGap()
{
    if (!settings.rtu || !KeepsFrameGap())
        return;
    for (int i = 0; i < 64; ++i) {
        const qint64 left =
            RtuQuietLeftNs(lastLineNs, clock.nsecsElapsed(), settings.baud, settings.BitsPerChar());
        if (left <= 0)
            return;
        // Bytes that come meanwhile are stale ones: the gap starts again after them.
        if (WaitFor(false, left) != Wait::Ready)
            return;
        DrainStale();
    }
}

Settle Link::SettleLine(int station, const QByteArray &request)
{
    Settle s;
    s.discarded = DrainStale();
    if (settings.waitForLateReplies) {
        const qint64 start = clock.elapsed();
        s.partly = late.OwedPartly(station);
        bool waited = false;
        for (;;) {
            const qint64 leftNs = late.QuietNeededNs(station, request, clock.nsecsElapsed());
            if (leftNs <= 0)
                break;
            waited = true;
            const Wait w = WaitFor(false, leftNs);
            if (w == Wait::Ready)
                s.discarded += DrainStale();
            else if (w != Wait::Timeout)
                break;
        }
        // Only a wait the rule asked for counts: the time the drain itself took on a busy
        // machine is no quiet-line wait.
        s.waitedMs = waited ? qMax<qint64>(1, clock.elapsed() - start) : 0;
    }
    KeepFrameGap();
    stale.clear();
    return s;
}

Exchange Link::Transact(const QByteArray &request, int replyLength, int station)
{
    Exchange ex;
    ex.sentAtNs = clock.nsecsElapsed();
    if (!Healthy()) {
        ex.linkLost = true;
        ex.doneAtNs = ex.sentAtNs;
        return ex;
    }
    late.Sent(station, request, ex.sentAtNs);
    // What was asked, to tell another master's frames from the reply (none over Modbus TCP).
    const QByteArray asked = settings.modbusTcp ? QByteArray() : AskedMessage(request);
    if (!settings.modbusTcp)
        others.Sent(station, asked);
    const qint64 writeBudgetNs =
        (settings.responseTimeoutMs
         + qint64(request.size()) * settings.BitsPerChar() * 1000 / qMax(settings.baud, 1))
        * 1000000;
    bool broken = !WriteAll(request, writeBudgetNs, &ex.aborted);
    const qint64 sentNs = clock.nsecsElapsed();
    if (replyLength <= 0 || broken || ex.aborted) {
        ex.linkLost = broken || !Healthy();
        ex.doneAtNs = clock.nsecsElapsed();
        return ex;
    }
    const qint64 responseDeadlineNs = sentNs + qint64(late.TimeoutMs(station)) * 1000000;
    // ASCII: a frame starts at its ':'. What comes before (a transmitter's glitch byte) is
    // kept aside, to be shown only when no frame comes at all.
    QByteArray noise;
    bool complete = false;
    // A TCP device server's gaps are the network's, not the line's: there the char timeout
    // ends an RTU reply too.
    const int gapMs = settings.rtu && settings.tcpHost.isEmpty()
                          ? RtuSilenceMs(settings.baud, settings.BitsPerChar())
                          : settings.charTimeoutMs;
    // Read from the device, not yet looked at: one buffer kept across exchanges.
    QByteArray &in = readBuffer;
    in.resize(0);
    int at = 0;
    ex.reply.reserve(qMin(replyLength, kReadChunk));
    while (!complete && ex.reply.size() < replyLength) {
        if (at >= in.size()) {
            in.resize(0);
            at = 0;
            qint64 waitNs = qint64(gapMs) * 1000000;
            if (ex.reply.isEmpty())
                waitNs = responseDeadlineNs - clock.nsecsElapsed();
            if (waitNs <= 0)
                break;
            const Wait w = WaitFor(false, waitNs);
            if (w == Wait::Broken)
                broken = true;
            if (w == Wait::Aborted)
                ex.aborted = true;
            if (w != Wait::Ready)
                break;
            if (!ReadSome(&in))
                broken = true;
            if (in.isEmpty()) {
                if (broken)
                    break;
                continue;
            }
        }
        while (!complete && ex.reply.size() < replyLength && at < in.size()) {
            if (settings.rtu && !settings.modbusTcp) {
                // The bytes up to the reply's end at once (RTU has no mark to look for), but no
                // further than where another master's whole frame could end: looked at there.
                const int n = qMin(
                    RtuReplyBytesToTake(ex.reply, in.constData() + at, in.size() - at, replyLength),
                    others.RtuBytesBeforeLook(ex.reply, in.constData() + at, in.size() - at));
                ex.reply.append(in.constData() + at, n);
                at += n;
                complete = RtuReplyComplete(ex.reply, replyLength)
                           || others.WholeForeignRtuFrame(ex.reply, station, asked);
                continue;
            }
            const char c = in.at(at++);
            ex.reply.append(c);
            if (settings.modbusTcp) {
                complete = MbapReplyComplete(ex.reply);
                continue;
            }
            if (c == ':' && ex.reply.size() > 1) {
                // A frame that starts again: the one cut short before it is noise.
                ex.reply = QByteArray(1, ':');
            } else if (ex.reply.at(0) != ':') {
                ex.reply.chop(1);
                if (noise.size() < replyLength)
                    noise.append(c);
                continue;
            }
            complete = ex.reply.size() >= 3 && ex.reply.endsWith("\r\n");
        }
        ex.doneAtNs = clock.nsecsElapsed();
        const bool whole = !settings.modbusTcp && (complete || ex.reply.size() >= replyLength);
        // The usual case: shaped as the station's reply, with nothing owed. Sound or not, that
        // is no other master's frame and no stale reply; the driver checks its CRC.
        const bool plain = whole && settings.rtu && RtuReplyShapeOf(ex.reply, station)
                           && late.NothingOwed();
        const bool look = whole && !plain;
        const HeardFrame heard = look ? ClassifyFrame(ex.reply, settings.rtu) : HeardFrame();
        if (settings.modbusTcp && complete && !MbapSameTransaction(request, ex.reply)) {
            // An earlier request's answer, told by its number: dropped, the wait goes on.
            ex.reply.clear();
            complete = false;
        } else if (look && others.Foreign(heard, station, asked)) {
            // Another master's request, or the reply to it: heard, dropped, the wait goes on.
            others.Heard(heard);
            ex.reply.clear();
            noise.clear();
            complete = false;
        } else if (look) {
            // An owed reply to another request, this station's or another's, came first.
            const int got =
                OneReplyStation(ex.reply, settings.rtu, heard.role != FrameRole::NotAFrame);
            const bool wasStale =
                got >= 0
                && (got == station ? !late.Answers(got, ex.doneAtNs) : late.Owes(got, ex.doneAtNs));
            if (wasStale) {
                if (got != station)
                    late.Late(got, ex.doneAtNs);
                ex.reply.clear();
                noise.clear();
                complete = false;
            }
        }
        if (broken && at >= in.size())
            break;
    }
    // What came after the reply is the next drain's.
    if (at < in.size())
        stale.append(in.constData() + at, in.size() - at);
    if (ex.reply.isEmpty()) {
        ex.reply = noise;
        ex.doneAtNs = clock.nsecsElapsed();
    }
    if (!complete && ex.reply.size() < replyLength)
        late.NoWholeReply(!ex.reply.isEmpty());
    ex.linkLost = broken || !Healthy();
    return ex;
}
