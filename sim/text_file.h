// Text files given to dvpsim (--init): decoded whole as UTF-8, and their text shown safely.
#pragma once

#include <QByteArray>
#include <QString>

namespace dvpsim {

// Decodes the whole of `bytes` as UTF-8 (a byte-order mark at the start is dropped). Refuses,
// with "LINE:COLUMN: why" in `error`, a NUL byte, a byte that is not UTF-8 and a byte-order
// mark after the start. Lines end at LF, CR LF or CR; columns count UTF-16 units from 1, as
// the tag list reader counts them.
bool DecodeText(const QByteArray &bytes, QString *text, QString *error);

// Reads and decodes a file; errors are "cannot read FILE: why" or "FILE:LINE:COLUMN: why".
bool ReadTextFile(const QString &path, QString *text, QString *error);

// True for a control character (C0, DEL, C1), which a name or a unit may not hold.
bool IsControl(QChar c);
// The text with every control character written as \xHH, for a terminal.
QString EscapeControls(const QString &text);

}  // namespace dvpsim
