// dvphost's two streams: values and reports on stdout, trace, summary and errors on stderr.
// Each has its own lock, which keeps lines whole across threads; neither waits on the other.
//
// stdout waits for its reader, however slow (a value is never dropped), until the process is
// told to stop. stderr never holds anyone up for long: a line it cannot take within a short
// wait (no wait at all on the thread that drives the line) is dropped and counted, and the count
// is said once stderr takes lines again and in the summary.
#ifndef DVPHOST_CONSOLE_H
#define DVPHOST_CONSOLE_H

#include <QString>

#include <csignal>

namespace Console {
void Out(const QString &line);
void Err(const QString &line);
// Writes text as it is (no newline added), e.g. screen control for the live table.
void OutRaw(const QString &text);
// The same for text already in UTF-8 (hundreds of CSV rows a cycle, most of them made before).
void OutUtf8(const QByteArray &bytes);
// The same for stderr (a progress line redrawn in place).
void ErrRaw(const QString &text);
// A trace line, from the thread that drives the line: never waits. A line stderr cannot take at
// once waits in a bounded buffer for the next write; when that is full it is dropped and counted.
void Trace(const QString &line);
bool StdoutIsTerminal();
bool StderrIsTerminal();
// Rows of the terminal on stdout, 0 when unknown.
int TerminalRows();
// True once a write to stdout failed because its reader went away (`poll | head -3`).
bool OutputClosed();

// The count of stop signals received (main's handler): from the first one stdout no longer
// waits for its reader, from the second stderr no longer waits either.
void SetSignalCount(const volatile sig_atomic_t *count);
// Writes what waits for stderr, waiting up to ms; then the lines dropped so far, if any
// ("1204 trace lines dropped: stderr blocked"), if stderr takes them.
void FlushErr(int ms);
// Lines dropped so far: trace lines, and other lines of stderr.
qint64 DroppedTraceLines();
qint64 DroppedLogLines();
}  // namespace Console

#endif
