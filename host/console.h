// dvphost's two streams: values and reports on stdout, trace, summary and errors on stderr.
// One lock keeps lines whole across threads.
#ifndef DVPHOST_CONSOLE_H
#define DVPHOST_CONSOLE_H

#include <QString>

namespace Console {
void Out(const QString &line);
void Err(const QString &line);
// Writes text as it is (no newline added), e.g. screen control for the live table.
void OutRaw(const QString &text);
// The same for stderr (a progress line redrawn in place).
void ErrRaw(const QString &text);
bool StdoutIsTerminal();
bool StderrIsTerminal();
// Rows of the terminal on stdout, 0 when unknown.
int TerminalRows();
// True once a write to stdout failed because its reader went away (`poll | head -3`).
bool OutputClosed();
}  // namespace Console

#endif
