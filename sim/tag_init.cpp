/*
 * Turns a tag list's initial values into init lines and applies them to the model.
 * ApplyTagListInit first has ReadTagList check the whole text, then takes the rows in list order:
 * a pattern splits the address, InitLines undoes scale and offset and writes lines such as
 * D500=1234, and ApplyInitText sets them. InitLines leans on the earlier checks for octal digits,
 * counts, matching types and a scale other than 0. Rows are applied one by one, so an error ends
 * the run with the earlier rows already applied.
 */
#include "tag_init.h"

#include "init_file.h"
#include "tag_list_rules.h"
#include "text_file.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>
#include <cstring>

namespace dvpsim {

namespace {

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
bool InitLines(const QRegularExpressionMatch &m, QString type, bool highFirst, double scale,
               double offset, const QString &initial, QStringList *lines, QString *why)
{
    const QString device = m.captured(1).toUpper();
    // X and Y are numbered in octal, both when read here and when written by name(): X17 is
    // element 15, and the next one, 16, is written X20.
    const bool octal = device == QLatin1String("X") || device == QLatin1String("Y");
    const int first = m.captured(2).toInt(nullptr, octal ? 8 : 10);
    const int count = m.capturedLength(3) > 0 ? m.captured(3).toInt() : 1;
    if (type.isEmpty())
        type = m.captured(4).toLower();
    const bool bits = QStringLiteral("X Y M S T C").split(QLatin1Char(' ')).contains(device);
    // CV200 and up hold 32 bits in one element, so a value there gets one line, where an i32, u32
    // or f32 in other registers needs two.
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
        // Undoes the display scaling: with scale 0.5 and offset 10, an initial value of 12.5 is
        // stored as (12.5 - 10) / 0.5 = 5.
        const double v = (initial.toDouble(&ok) - offset) / scale;
        if (!ok || !std::isfinite(v)) {
            *why = QStringLiteral("'%1' is not a number").arg(initial);
            return false;
        }
        if (type == QLatin1String("f32")) {
            const float f = float(v);
            // An f32 is stored as its bit pattern, not as a rounded number: 1.0 becomes
            // 0x3F800000.
            std::memcpy(&raw, &f, sizeof raw);
        } else {
            const double r = std::nearbyint(v);
            if (r < -2147483648.0 || r > 4294967295.0) {
                *why = QStringLiteral("%1 does not fit").arg(initial);
                return false;
            }
            // The step through qint64 keeps negative values defined: -1 becomes 0xFFFFFFFF,
            // whereas casting a negative double straight to an unsigned type is undefined.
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
    // The count is in values, and all of them get the same start: D100:2:f32 fills D100 to D103.
    for (int i = 0; i < count; ++i) {
        if (pair) {
            // Low word first, as the DVP keeps a 32-bit value in a D pair, unless the tag's
            // order column says the device differs.
            const quint32 first = highFirst ? raw >> 16 : raw & 0xFFFF;
            const quint32 second = highFirst ? raw & 0xFFFF : raw >> 16;
            // name() still counts from the outer first, the element number, not from the word of
            // the same name here. For 1.0 at D100, low word first, the lines are D100=0 and
            // D101=16256.
            lines->append(QStringLiteral("%1=%2").arg(name(2 * i)).arg(first));
            lines->append(QStringLiteral("%1=%2").arg(name(2 * i + 1)).arg(second));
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
    // A byte order mark or quotes would keep a name from matching; trimming also drops the CR of a
    // CRLF line end.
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
    QString text;
    return ReadTextFile(path, &text, error) && ApplyTagListInit(model, text, path, error);
}

bool ApplyTagListInit(PlcModel &model, const QString &text, const QString &fileName, QString *error)
{
    // The whole list is held to dvphost's rules first, rows without a start value too.
    QList<TagRow> rows;
    if (!ReadTagList(text, fileName, &rows, error))
        return false;
    // There is no place for a bit number in this pattern, so D100.3 passes ReadTagList but is
    // refused here once it has an initial value.
    static const QRegularExpression address(
        QStringLiteral(
            "^(TV|CV|X|Y|M|S|T|C|D)([0-9]+)(?::([0-9]+))?(?::([A-Za-z0-9]+))?(?:@([0-9]+))?$"),
        QRegularExpression::CaseInsensitiveOption);
    QString why;
    for (const TagRow &row : rows) {
        const QString initial = row.initial.text;
        if (initial.isEmpty())
            continue;
        auto fail = [&](const QString &message) {
            *error = QStringLiteral("%1:%2:%3: initial: %4")
                         .arg(fileName, QString::number(row.initial.line),
                              QString::number(row.initial.column), message);
            return false;
        };
        const QRegularExpressionMatch m = address.match(row.address.text);
        if (!m.hasMatch())
            return fail(QStringLiteral("no initial value for the address '%1' (bit views and "
                                       "unknown addresses take none)")
                            .arg(row.address.text));
        const double scale = row.scale.text.isEmpty() ? 1 : row.scale.text.toDouble();
        const double offset = row.offset.text.isEmpty() ? 0 : row.offset.text.toDouble();
        QStringList lines;
        if (!InitLines(m, row.type.text.toLower(), HighFirst(row), scale, offset, initial, &lines,
                       &why))
            return fail(why);
        // The station line goes in front so that it is read before the values it is meant for.
        if (m.capturedLength(5) > 0)
            lines.prepend(QStringLiteral("station ") + m.captured(5));
        // Cuts the message up to its first colon and blank; fail() puts the position of the CSV
        // cell there instead.
        if (!ApplyInitText(model, lines.join(QLatin1Char('\n')), &why))
            return fail(why.section(QStringLiteral(": "), 1));
    }
    return true;
}

}  // namespace dvpsim
