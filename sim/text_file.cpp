/*
 * Checks text byte by byte before converting it, so that a refusal can name the line and column
 * where the bad sequence begins. The walk in DecodeText gets each sequence's length from its lead
 * byte, then its code point, and stops at the first fault. Qt converts the bytes only after the
 * whole walk has passed, so `text` is left untouched on failure.
 */
#include "text_file.h"

#include <QFile>

namespace dvpsim {

namespace {

// Bytes of a UTF-8 sequence led by `lead`, 0 for a byte that cannot lead one.
int SequenceLength(quint8 lead)
{
    if (lead < 0x80)
        return 1;
    // C0 and C1 could lead only overlong forms, so two-byte leads start at C2.
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// The code point of the well-formed sequence at `at` (overlong forms, surrogates and values
// past U+10FFFF are not), or -1.
qint32 CodePointAt(const QByteArray &bytes, int at, int length)
{
    if (at + length > bytes.size())
        return -1;
    const quint8 lead = quint8(bytes.at(at));
    if (length == 1)
        return lead;
    // Keeps the lead's payload bits: for E2 82 AC the mask is 0x0F, leaving 2, and the two
    // continuation bytes make it 0x20AC.
    qint32 cp = lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        const quint8 b = quint8(bytes.at(at + i));
        if ((b & 0xC0) != 0x80)
            return -1;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Indexed by length: E0 80 80 decodes to 0, below the 0x800 a three-byte form must reach, so
    // it is refused.
    static const qint32 kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return -1;
    return cp;
}

}  // namespace

bool DecodeText(const QByteArray &bytes, QString *text, QString *error)
{
    int line = 1, column = 1;
    auto fail = [&](const QString &why) {
        *error = QStringLiteral("%1:%2: %3").arg(line).arg(column).arg(why);
        return false;
    };
    // Neither FF nor FE can lead a UTF-8 sequence; testing first gives a more useful message than
    // the byte error below.
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF"))
        return fail(QStringLiteral("the file is UTF-16 (save the file as UTF-8 text)"));
    int at = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (at < bytes.size()) {
        const quint8 lead = quint8(bytes.at(at));
        const int length = SequenceLength(lead);
        const qint32 cp = length > 0 ? CodePointAt(bytes, at, length) : -1;
        if (cp < 0)
            return fail(QStringLiteral("byte 0x%1 is not UTF-8 (save the file as UTF-8 text)")
                            .arg(QString::number(lead, 16).toUpper()));
        if (cp == 0)
            return fail(QStringLiteral("NUL byte (save the file as UTF-8 text)"));
        if (cp == 0xFEFF)
            return fail(QStringLiteral("byte-order mark inside the file (two files joined?)"));
        at += length;
        // The CR of a CR LF pair only advances the column; its LF then ends the line, so the pair
        // counts once.
        const bool crlf = cp == '\r' && at < bytes.size() && bytes.at(at) == '\n';
        if ((cp == '\n' || cp == '\r') && !crlf) {
            ++line;
            column = 1;
        } else {
            // Past U+FFFF a character takes a surrogate pair in QString, hence two columns.
            column += cp >= 0x10000 ? 2 : 1;
        }
    }
    *text = QString::fromUtf8(bytes.mid(bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0));
    return true;
}

bool ReadTextFile(const QString &path, QString *text, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    QString why;
    if (!DecodeText(file.readAll(), text, &why)) {
        *error = path + QLatin1Char(':') + why;
        return false;
    }
    return true;
}

bool IsControl(QChar c)
{
    return c.category() == QChar::Other_Control;
}

QString EscapeControls(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        // Two digits suffice, as control characters end at U+009F: a tab becomes \x09.
        if (IsControl(c))
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

}  // namespace dvpsim
