#include "console.h"

#include "names/display_text.h"

#include <QByteArray>
#include <QMutex>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
QMutex &ConsoleMutex()
{
    static QMutex m;
    return m;
}

std::atomic<bool> outputClosed{false};

// Writes all bytes to a descriptor; false when the reader is gone (EPIPE; SIGPIPE is ignored).
bool WriteAll(int fd, const QByteArray &bytes)
{
    const char *p = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

void OutLocked(const QByteArray &bytes)
{
    if (outputClosed.load())
        return;
    if (!WriteAll(STDOUT_FILENO, bytes))
        outputClosed.store(true);
}
}  // namespace

namespace Console {
void Out(const QString &line)
{
    QMutexLocker lock(&ConsoleMutex());
    OutLocked(line.toUtf8() + '\n');
}

void OutRaw(const QString &text)
{
    QMutexLocker lock(&ConsoleMutex());
    OutLocked(text.toUtf8());
}

void Err(const QString &line)
{
    // Error lines echo addresses, values and names as given: a terminal must show them, not
    // act on them. Line breaks stay for the reports of many lines.
    QByteArray bytes = TerminalText(line, true).toUtf8();
    QMutexLocker lock(&ConsoleMutex());
    if (!bytes.endsWith('\n'))
        bytes.append('\n');
    WriteAll(STDERR_FILENO, bytes);
}

void ErrRaw(const QString &text)
{
    QMutexLocker lock(&ConsoleMutex());
    WriteAll(STDERR_FILENO, text.toUtf8());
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
