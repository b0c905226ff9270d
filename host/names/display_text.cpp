/*
 * Finds control characters by their UTF-16 code unit and rewrites text so that they show as
 * visible escapes. CsvText builds on TerminalText: it escapes first, then adds the apostrophe and
 * the quotes around the result.
 */
#include "display_text.h"

bool IsControlCharacter(uint code)
{
    return code < 0x20 || (code >= 0x7f && code <= 0x9f);
}

QString CodePointName(uint code)
{
    return QStringLiteral("U+%1").arg(code, 4, 16, QLatin1Char('0')).toUpper();
}

int FirstControlCharacter(const QString &text)
{
    for (int i = 0; i < text.size(); ++i) {
        if (IsControlCharacter(text.at(i).unicode()))
            return i;
    }
    return -1;
}

QString TerminalText(const QString &text, bool keepLineBreaks)
{
    if (FirstControlCharacter(text) < 0)
        return text;
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        const uint u = c.unicode();
        if (IsControlCharacter(u) && !(keepLineBreaks && (u == '\n' || u == '\t')))
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString CsvText(const QString &text)
{
    QString out = TerminalText(text);
    // Escaping came first, so a line end is by now the four characters \x0a and the quoting tests
    // below need no case for it.
    bool quote = out != out.trimmed();
    if (!out.isEmpty()
        && (out.at(0) == QLatin1Char('=') || out.at(0) == QLatin1Char('+')
            || out.at(0) == QLatin1Char('-') || out.at(0) == QLatin1Char('@'))) {
        out.prepend(QLatin1Char('\''));
        // The apostrophe and the quotes go together: the text -5 leaves here as "'-5", quotes
        // included.
        quote = true;
    }
    if (out.contains(QLatin1Char('"')) || out.contains(QLatin1Char(','))) {
        out.replace(QLatin1String("\""), QLatin1String("\"\""));
        quote = true;
    }
    return quote ? QLatin1Char('"') + out + QLatin1Char('"') : out;
}
