// Text of other people's (tag names, units, addresses and values as typed) on its way out to a
// terminal or a CSV reader, neither of which may take it as an instruction.
#ifndef DVPHOST_DISPLAY_TEXT_H
#define DVPHOST_DISPLAY_TEXT_H

#include <QString>

// C0 (U+0000-U+001F), DEL and C1 (U+007F-U+009F): what a terminal acts on instead of showing.
bool IsControlCharacter(uint code);
// "U+001B": how a refused character is named in a message.
QString CodePointName(uint code);
// The first control character of text, or -1.
int FirstControlCharacter(const QString &text);

// Text with each control character written as \xNN, so that a terminal shows it instead of
// acting on it; keepLineBreaks leaves LF and TAB of a many-line report alone.
QString TerminalText(const QString &text, bool keepLineBreaks = false);

// One CSV field as RFC 4180 writes it (quoted when it holds a quote, a comma, a line end or
// spaces at its ends, quotes doubled), with control characters escaped as for the terminal and
// a leading '=', '+', '-' or '@' behind an apostrophe, so that a spreadsheet does not take the
// text for a formula. For text, not for the numbers the program prints.
QString CsvText(const QString &text);

#endif
