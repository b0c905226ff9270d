#include "console.h"

#include "names/display_text.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMutex>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
// How long a line of stderr may wait for room while stderr takes lines; once it did not, none
// waits until stderr takes one again.
const int kErrWaitMs = 1000;
// What waits for stderr: room for a burst of trace lines while stderr is slow for a moment,
// and beyond the trace's share room kept for the lines of their own (errors, notes, the
// summary), which the trace never crowds out.
const int kErrBufferBytes = 256 * 1024;
const int kTraceShareBytes = 192 * 1024;

const volatile sig_atomic_t *signalCount = nullptr;

int Signals()
{
    return signalCount ? int(*signalCount) : 0;
}

enum class Wrote { All, Closed, GaveUp };

// Writes bytes to a descriptor, waiting for room in slices, so that a stop signal is seen
// within a tenth of a second whichever thread it lands on. waitMs < 0: no time limit;
// stopAt: the count of signals that ends the wait. *done: the bytes written.
Wrote WriteOut(int fd, const QByteArray &bytes, int waitMs, int stopAt, qint64 *done)
{
    // A terminal takes a line at its own pace: small pieces, so that one write never outlasts
    // a wait; a pipe takes PIPE_BUF at once once it polls writable.
    const qint64 piece = isatty(fd) ? 128 : PIPE_BUF;
    QElapsedTimer waited;
    waited.start();
    qint64 at = 0;
    Wrote result = Wrote::All;
    while (at < bytes.size()) {
        pollfd p = {fd, POLLOUT, 0};
        const int ready = poll(&p, 1, 0) > 0 ? 1 : 0;
        if (!ready) {
            if (Signals() >= stopAt || (waitMs >= 0 && waited.elapsed() >= waitMs)) {
                result = Wrote::GaveUp;
                break;
            }
            int slice = 100;
            if (waitMs >= 0)
                slice = int(qBound<qint64>(1, waitMs - waited.elapsed(), 100));
            poll(&p, 1, slice);
            continue;
        }
        const ssize_t n =
            ::write(fd, bytes.constData() + at, size_t(qMin(piece, bytes.size() - at)));
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            result = Wrote::Closed;
            break;
        }
        at += n;
    }
    *done = at;
    return result;
}

// stdout: one lock, held while a line waits for the reader.
QMutex &OutMutex()
{
    static QMutex m;
    return m;
}
std::atomic<bool> outputClosed{false};

void OutLocked(const QByteArray &bytes)
{
    if (outputClosed.load())
        return;
    qint64 done = 0;
    if (WriteOut(STDOUT_FILENO, bytes, -1, 1, &done) == Wrote::Closed)
        outputClosed.store(true);
}

// stderr: lines queue in a bounded buffer (its own lock, held only to add or take bytes);
// whoever holds the writer's lock writes them out, so lines keep their order.
struct ErrStream {
    QMutex buffer;  // guards pending and the counts
    QByteArray pending;
    qint64 droppedTrace = 0, droppedLog = 0;
    qint64 unsaidTrace = 0, unsaidLog = 0;  // dropped since the last time it was said
    QMutex writer;
    std::atomic<bool> blocked{false};  // the last wait for room ran out
};

ErrStream &Errs()
{
    static ErrStream e;
    return e;
}

// Adds a line; false (counted) when it does not fit.
bool Queue(ErrStream &e, const QByteArray &bytes, bool trace)
{
    QMutexLocker lock(&e.buffer);
    if (e.pending.size() + bytes.size() > (trace ? kTraceShareBytes : kErrBufferBytes)) {
        (trace ? e.droppedTrace : e.droppedLog)++;
        (trace ? e.unsaidTrace : e.unsaidLog)++;
        return false;
    }
    e.pending.append(bytes);
    return true;
}

QString DroppedText(qint64 trace, qint64 log)
{
    QStringList parts;
    if (trace > 0)
        parts << QStringLiteral("%1 trace line%2").arg(trace).arg(trace == 1 ? "" : "s");
    if (log > 0)
        parts << QStringLiteral("%1 other line%2").arg(log).arg(log == 1 ? "" : "s");
    if (parts.isEmpty())
        return QString();
    return QStringLiteral("dvphost: %1 dropped: stderr blocked\n")
        .arg(parts.join(QStringLiteral(" and ")));
}

// With the writer's lock: writes what is queued, waiting up to waitMs (0: only what stderr
// takes at once). Once stderr takes lines again after a drop, says how many were dropped.
void DrainLocked(ErrStream &e, int waitMs)
{
    for (;;) {
        QByteArray chunk;
        {
            QMutexLocker lock(&e.buffer);
            if (e.pending.isEmpty() && (e.unsaidTrace || e.unsaidLog) && !e.blocked.load()) {
                e.pending = DroppedText(e.unsaidTrace, e.unsaidLog).toUtf8();
                e.unsaidTrace = e.unsaidLog = 0;
            }
            if (e.pending.isEmpty())
                return;
            chunk = e.pending.left(PIPE_BUF);
        }
        qint64 done = 0;
        const Wrote w = WriteOut(STDERR_FILENO, chunk, waitMs, 2, &done);
        {
            QMutexLocker lock(&e.buffer);
            e.pending.remove(0, int(done));
            if (w == Wrote::Closed) {
                e.pending.clear();  // nobody will read them
                return;
            }
        }
        if (w == Wrote::GaveUp) {
            // Only a wait that ran out says stderr is blocked, not a look that found it full.
            if (waitMs > 0)
                e.blocked.store(true);
            return;
        }
        e.blocked.store(false);
    }
}

void ErrWrite(const QByteArray &bytes)
{
    ErrStream &e = Errs();
    QMutexLocker lock(&e.writer);
    // Room first: a line of its own (an error, the summary) waits behind the trace, not in
    // place of it.
    const int waitMs = e.blocked.load() ? 0 : kErrWaitMs;
    bool room;
    {
        QMutexLocker hold(&e.buffer);
        room = e.pending.size() + bytes.size() <= kErrBufferBytes;
    }
    if (!room)
        DrainLocked(e, waitMs);
    Queue(e, bytes, false);
    DrainLocked(e, e.blocked.load() ? 0 : waitMs);
}
}  // namespace

namespace Console {
void Out(const QString &line)
{
    QMutexLocker lock(&OutMutex());
    OutLocked(line.toUtf8() + '\n');
}

void OutRaw(const QString &text)
{
    QMutexLocker lock(&OutMutex());
    OutLocked(text.toUtf8());
}

void OutUtf8(const QByteArray &bytes)
{
    QMutexLocker lock(&OutMutex());
    OutLocked(bytes);
}

void Err(const QString &line)
{
    // Error lines echo addresses, values and names as given: a terminal must show them, not
    // act on them. Line breaks stay for the reports of many lines.
    QByteArray bytes = TerminalText(line, true).toUtf8();
    if (!bytes.endsWith('\n'))
        bytes.append('\n');
    ErrWrite(bytes);
}

void ErrRaw(const QString &text)
{
    ErrWrite(text.toUtf8());
}

void Trace(const QString &line)
{
    ErrStream &e = Errs();
    QByteArray bytes = line.toUtf8();
    if (!bytes.endsWith('\n'))
        bytes.append('\n');
    Queue(e, bytes, true);
    // Another thread writing now writes this line too, or leaves it for the next.
    if (e.writer.tryLock()) {
        DrainLocked(e, 0);
        e.writer.unlock();
    }
}

void SetSignalCount(const volatile sig_atomic_t *count)
{
    signalCount = count;
}

void FlushErr(int ms)
{
    ErrStream &e = Errs();
    QMutexLocker lock(&e.writer);
    e.blocked.store(false);
    DrainLocked(e, ms);
}

qint64 DroppedTraceLines()
{
    QMutexLocker lock(&Errs().buffer);
    return Errs().droppedTrace;
}

qint64 DroppedLogLines()
{
    QMutexLocker lock(&Errs().buffer);
    return Errs().droppedLog;
}

bool StdoutIsTerminal()
{
    return isatty(STDOUT_FILENO) != 0;
}
bool StderrIsTerminal()
{
    return isatty(STDERR_FILENO) != 0;
}

int TerminalRows()
{
    winsize w = {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &w) != 0)
        return 0;
    return w.ws_row;
}

bool OutputClosed()
{
    return outputClosed.load();
}
}  // namespace Console
