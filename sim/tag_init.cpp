#include "tag_init.h"

#include "init_file.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>
#include <cstring>

namespace dvpsim {

namespace {

struct Cell {
    QString text;
    int line = 0;
    int column = 0;
};

// RFC 4180 records; the simulator keeps its own reader so that it checks dvphost's rather than
// sharing its mistakes.
bool ReadCsv(const QString &text, QList<QList<Cell>> *rows, QString *error)
{
    int i = text.startsWith(QChar(0xFEFF)) ? 1 : 0;
    int line = 1, lineStart = i;
    QList<Cell> row;
    Cell cell;
    bool cellOpen = false;
    auto column = [&]() { return i - lineStart + 1; };
    auto finishCell = [&]() {
        if (!cellOpen) {
            cell.line = line;
            cell.column = column();
        }
        row.append(cell);
        cell = Cell();
        cellOpen = false;
    };
    while (i <= text.size()) {
        const QChar c = i < text.size() ? text.at(i) : QChar('\n');
        if (!cellOpen && c != QLatin1Char('\n') && c != QLatin1Char('\r')) {
            cell.line = line;
            cell.column = column();
            cellOpen = true;
        }
        if (c == QLatin1Char('"') && cell.text.trimmed().isEmpty()) {
            const int openLine = line, openColumn = column();
            cell.text.clear();
            for (++i;; ++i) {
                if (i >= text.size()) {
                    *error =
                        QStringLiteral("%1:%2: quote not closed").arg(openLine).arg(openColumn);
                    return false;
                }
                if (text.at(i) == QLatin1Char('"')) {
                    if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                        cell.text += QLatin1Char('"');
                        ++i;
                        continue;
                    }
                    break;
                }
                if (text.at(i) == QLatin1Char('\n')) {
                    ++line;
                    lineStart = i + 1;
                }
                cell.text += text.at(i);
            }
            ++i;
            continue;
        }
        if (c == QLatin1Char(',')) {
            cell.text = cell.text.trimmed();
            finishCell();
        } else if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            cell.text = cell.text.trimmed();
            if (cellOpen || !row.isEmpty())
                finishCell();
            if (!(row.size() == 1 && row.first().text.isEmpty()) && !row.isEmpty())
                rows->append(row);
            row.clear();
            if (c == QLatin1Char('\r') && i + 1 < text.size()
                && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            ++line;
            lineStart = i + 1;
        } else {
            cell.text += c;
        }
        ++i;
    }
    return true;
}

QString CellAt(const QList<Cell> &row, int index)
{
    return index >= 0 && index < row.size() ? row.at(index).text : QString();
}

// Integer value text: decimal, or 0x/0b with their digits.
bool ParseWhole(const QString &text, int base, qint64 *out)
{
    QString t = text.trimmed();
    if (base == 16 && t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        t = t.mid(2);
    if (base == 2 && t.startsWith(QLatin1String("0b"), Qt::CaseInsensitive))
        t = t.mid(2);
    bool ok = false;
    *out = t.toLongLong(&ok, base);
    return ok;
}

// The init lines ("D500=1234") that give one tag its initial value; *why on a bad value.
bool InitLines(const QRegularExpressionMatch &m, QString type, double scale, double offset,
               const QString &initial, QStringList *lines, QString *why)
{
    const QString device = m.captured(1).toUpper();
    const bool octal = device == QLatin1String("X") || device == QLatin1String("Y");
    const int first = m.captured(2).toInt(nullptr, octal ? 8 : 10);
    const int count = m.capturedLength(3) > 0 ? m.captured(3).toInt() : 1;
    if (type.isEmpty())
        type = m.captured(4).toLower();
    const bool bits = QStringLiteral("X Y M S T C").split(QLatin1Char(' ')).contains(device);
    const bool counter32 = device == QLatin1String("CV") && first >= 200;
    const bool pair = !counter32
                      && (type == QLatin1String("i32") || type == QLatin1String("u32")
                          || type == QLatin1String("f32"));
    auto name = [&](int i) { return device + QString::number(first + i, octal ? 8 : 10); };
    quint32 raw = 0;
    if (type == QLatin1String("hex") || type == QLatin1String("bin")) {
        qint64 v = 0;
        if (!ParseWhole(initial, type == QLatin1String("hex") ? 16 : 2, &v)) {
            *why = QStringLiteral("'%1' is not a %2 value").arg(initial, type);
            return false;
        }
        raw = quint32(v);
    } else if (bits) {
        raw = initial == QLatin1String("1") || initial.toLower() == QLatin1String("on") ? 1 : 0;
        if (raw == 0 && initial != QLatin1String("0")
            && initial.toLower() != QLatin1String("off")) {
            *why = QStringLiteral("a bit starts as 0 or 1, not '%1'").arg(initial);
            return false;
        }
    } else {
        bool ok = false;
        const double v = (initial.toDouble(&ok) - offset) / scale;
        if (!ok || !std::isfinite(v)) {
            *why = QStringLiteral("'%1' is not a number").arg(initial);
            return false;
        }
        if (type == QLatin1String("f32")) {
            const float f = float(v);
            std::memcpy(&raw, &f, sizeof raw);
        } else {
            const double r = std::nearbyint(v);
            if (r < -2147483648.0 || r > 4294967295.0) {
                *why = QStringLiteral("%1 does not fit").arg(initial);
                return false;
            }
            raw = quint32(qint64(r));
            // 16-bit targets are range-checked by the init lines themselves.
            if (!pair && !counter32) {
                lines->clear();
                for (int i = 0; i < count; ++i)
                    lines->append(QStringLiteral("%1=%2").arg(name(i)).arg(qint64(r)));
                return true;
            }
        }
    }
    for (int i = 0; i < count; ++i) {
        if (pair) {
            // Low word first, as the DVP keeps a 32-bit value in a D pair.
            lines->append(QStringLiteral("%1=%2").arg(name(2 * i)).arg(raw & 0xFFFF));
            lines->append(QStringLiteral("%1=%2").arg(name(2 * i + 1)).arg(raw >> 16));
        } else {
            lines->append(QStringLiteral("%1=%2").arg(name(i)).arg(
                counter32 ? qint64(raw) : qint64(raw & 0xFFFF)));
        }
    }
    return true;
}

}  // namespace

bool LooksLikeTagList(const QString &text)
{
    const QString first = text.section(QLatin1Char('\n'), 0, 0).toLower();
    QStringList columns;
    for (const QString &c : first.split(QLatin1Char(',')))
        columns << c.trimmed().remove(QChar(0xFEFF)).remove(QLatin1Char('"'));
    return columns.contains(QStringLiteral("name")) && columns.contains(QStringLiteral("address"));
}

bool IsTagListFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && LooksLikeTagList(QString::fromUtf8(file.readLine()));
}

bool ApplyTagListFile(PlcModel &model, const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    return ApplyTagListInit(model, QString::fromUtf8(file.readAll()), path, error);
}

bool ApplyTagListInit(PlcModel &model, const QString &text, const QString &fileName, QString *error)
{
    QList<QList<Cell>> rows;
    QString why;
    if (!ReadCsv(text, &rows, &why)) {
        *error = fileName + QLatin1Char(':') + why;
        return false;
    }
    if (rows.isEmpty())
        return true;
    QMap<QString, int> col;
    for (int i = 0; i < rows.first().size(); ++i)
        col.insert(rows.first().at(i).text.toLower(), i);
    const int initialAt = col.value(QStringLiteral("initial"), -1);
    if (initialAt < 0)
        return true;
    static const QRegularExpression address(
        QStringLiteral(
            "^(TV|CV|X|Y|M|S|T|C|D)([0-9]+)(?::([0-9]+))?(?::([A-Za-z0-9]+))?(?:@([0-9]+))?$"),
        QRegularExpression::CaseInsensitiveOption);
    for (int r = 1; r < rows.size(); ++r) {
        const QList<Cell> &row = rows.at(r);
        const QString initial = CellAt(row, initialAt);
        if (initial.isEmpty()
            || CellAt(row, col.value(QStringLiteral("name"))).startsWith(QLatin1Char('#')))
            continue;
        const Cell &at = row.at(qMin(initialAt, row.size() - 1));
        auto fail = [&](const QString &message) {
            *error =
                QStringLiteral("%1:%2:%3: initial: %4")
                    .arg(fileName, QString::number(at.line), QString::number(at.column), message);
            return false;
        };
        const QString addressText = CellAt(row, col.value(QStringLiteral("address"), -1));
        const QRegularExpressionMatch m = address.match(addressText);
        if (!m.hasMatch())
            return fail(QStringLiteral("no initial value for the address '%1' (bit views and "
                                       "unknown addresses take none)")
                            .arg(addressText));
        bool okScale = true, okOffset = true;
        const QString scaleText = CellAt(row, col.value(QStringLiteral("scale"), -1));
        const QString offsetText = CellAt(row, col.value(QStringLiteral("offset"), -1));
        const double scale = scaleText.isEmpty() ? 1 : scaleText.toDouble(&okScale);
        const double offset = offsetText.isEmpty() ? 0 : offsetText.toDouble(&okOffset);
        if (!okScale || !okOffset || scale == 0)
            return fail(QStringLiteral("the scale or offset is not a number (or the scale is 0)"));
        QStringList lines;
        if (!InitLines(m, CellAt(row, col.value(QStringLiteral("type"), -1)).toLower(), scale,
                       offset, initial, &lines, &why))
            return fail(why);
        if (m.capturedLength(5) > 0)
            lines.prepend(QStringLiteral("station ") + m.captured(5));
        if (!ApplyInitText(model, lines.join(QLatin1Char('\n')), &why))
            return fail(why.section(QStringLiteral(": "), 1));
    }
    return true;
}

}  // namespace dvpsim
