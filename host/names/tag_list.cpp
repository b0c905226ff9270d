/*
 * Reads a CSV tag list into checked tags and adds rows to such a file. Loading passes the bytes
 * through a strict UTF-8 decoder, then the CSV splitter, then a row by row check that builds an
 * item from the address and lays the type, order, scale and offset columns over it. The decoder
 * and the splitter report a line and column, and their callers put the file name in front.
 * Appending is built on loading: the present text must load, and so must the text with the new
 * row, before the file is opened for writing.
 */
#include "tag_list.h"

#include "display_text.h"
#include "pair_views.h"

#include <QFile>
#include <QMap>

#include <cmath>

namespace {

// Reads text character by character, counting lines and columns.
struct Cursor {
    // A reference, not a copy: the string has to outlive the cursor.
    const QString &text;
    int at = 0, line = 1, column = 1;

    bool AtEnd() const { return at >= text.size(); }
    QChar Peek(int ahead = 0) const
    {
        // Past the end this gives a null character, which equals no quote, comma, blank or line
        // end, so tests for one of those need no AtEnd check. Loops that run until such a
        // character do need it.
        return at + ahead < text.size() ? text.at(at + ahead) : QChar();
    }
    bool AtLineEnd() const { return Peek() == QLatin1Char('\n') || Peek() == QLatin1Char('\r'); }
    void Next()
    {
        // Only LF starts a new line here. For a CR LF inside quotes the CR counts as a column and
        // the LF then resets it, so the pair is one line.
        if (Peek() == QLatin1Char('\n')) {
            ++line;
            column = 1;
        } else {
            ++column;
        }
        ++at;
    }
    void SkipLineEnd()
    {
        // For CR LF the CR is stepped over by hand and the LF left to Next, which counts the line
        // once. The test below then sees the LF, so it applies to a CR standing alone.
        if (Peek() == QLatin1Char('\r') && Peek(1) == QLatin1Char('\n'))
            ++at;
        if (Peek() == QLatin1Char('\r')) {
            ++at;
            ++line;
            column = 1;
        } else {
            Next();
        }
    }
    QString Where() const { return QStringLiteral("%1:%2: ").arg(line).arg(column); }
};

}  // namespace

bool ParseCsv(const QString &text, QList<CsvRecord> *records, QString *error)
{
    Cursor cur{text};
    // A spreadsheet's UTF-8 byte order mark is not part of the first column's name.
    if (cur.Peek() == QChar(0xFEFF))
        ++cur.at;
    QList<CsvRecord> out;
    while (!cur.AtEnd()) {
        CsvRecord record;
        bool more = true;
        // A comma keeps the loop going even when nothing follows it, so "a,b," gives three fields,
        // the last one empty.
        while (more) {
            CsvField f;
            // The position is taken before leading blanks are skipped, so it is where the field
            // begins, not its first visible character.
            f.line = cur.line;
            f.column = cur.column;
            while (cur.Peek() == QLatin1Char(' ') || cur.Peek() == QLatin1Char('\t'))
                cur.Next();
            if (cur.Peek() == QLatin1Char('"')) {
                // Kept because a missing closing quote is noticed only at the end of the text, far
                // from the quote that caused it.
                const QString opened = cur.Where();
                cur.Next();
                for (;;) {
                    if (cur.AtEnd()) {
                        *error = opened + QStringLiteral("quote not closed");
                        return false;
                    }
                    // The doubled quote has to be tested before the single one, or the first half
                    // of "" would close the field. The input "a""b" gives a"b.
                    if (cur.Peek() == QLatin1Char('"') && cur.Peek(1) == QLatin1Char('"')) {
                        f.text += QLatin1Char('"');
                        cur.Next();
                        cur.Next();
                    } else if (cur.Peek() == QLatin1Char('"')) {
                        cur.Next();
                        break;
                    } else {
                        // Commas and line ends are plain text inside quotes; Next still counts the
                        // lines, so later positions stay right.
                        f.text += cur.Peek();
                        cur.Next();
                    }
                }
                // Blanks between the closing quote and the comma are dropped, while those inside
                // the quotes stay in the field.
                while (cur.Peek() == QLatin1Char(' ') || cur.Peek() == QLatin1Char('\t'))
                    cur.Next();
                if (!cur.AtEnd() && !cur.AtLineEnd() && cur.Peek() != QLatin1Char(',')) {
                    *error = cur.Where()
                             + QStringLiteral("text after a closing quote (a quote "
                                              "inside quotes is written \"\")");
                    return false;
                }
            } else {
                while (!cur.AtEnd() && !cur.AtLineEnd() && cur.Peek() != QLatin1Char(',')) {
                    if (cur.Peek() == QLatin1Char('"')) {
                        *error = cur.Where()
                                 + QStringLiteral("a quote inside an unquoted field "
                                                  "(quote the whole field)");
                        return false;
                    }
                    f.text += cur.Peek();
                    cur.Next();
                }
                // Leading blanks are gone already; this removes the trailing ones. Only an
                // unquoted field is trimmed, so quoting is how a field keeps blanks at its ends.
                f.text = f.text.trimmed();
            }
            record.append(f);
            if (cur.Peek() == QLatin1Char(','))
                cur.Next();
            else
                more = false;
        }
        // The cursor now stands at a line end or at the end of the text, since both kinds of field
        // stop only there or at a comma.
        if (!cur.AtEnd())
            cur.SkipLineEnd();
        // A line holding only blanks, or only "", has one empty field and is dropped. A line of
        // commas has several fields and is kept as a record.
        const bool blank = record.size() == 1 && record.first().text.isEmpty();
        if (!blank)
            out.append(record);
    }
    *records = out;
    // *records is written only on this path; after an error it holds what it held before.
    return true;
}

namespace {

const char *const kColumns[] = {"name",   "address", "type",        "order",  "scale",
                                "offset", "unit",    "description", "initial"};

bool ParseNumber(const QString &text, double *out)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

// The whole file as text, or where it stops being UTF-8 text ("LINE:COLUMN: why"): a NUL, or a
// byte that is not UTF-8, is said where it stands instead of cutting the list short or turning
// two names into one (every bad byte decodes as the same U+FFFD).
bool DecodeUtf8(const QByteArray &bytes, QString *text, QString *error)
{
    // The column counts decoded characters, not bytes, so a two-byte letter moves it by one.
    int line = 1, column = 1;
    auto fail = [&](const QString &why) {
        *error =
            QStringLiteral("%1:%2: %3").arg(QString::number(line), QString::number(column), why);
        return false;
    };
    // Tested first, or a UTF-16 file would be reported as having a bad byte instead of the wrong
    // encoding.
    if (bytes.startsWith("\xff\xfe") || bytes.startsWith("\xfe\xff"))
        return fail(QStringLiteral("the file is UTF-16 (save the file as UTF-8 text)"));
    const int n = bytes.size();
    // No step in the loop head: i moves on by the length of the sequence just decoded.
    for (int i = 0; i < n;) {
        const uchar b = uchar(bytes.at(i));
        if (b == 0)
            return fail(QStringLiteral("NUL byte (save the file as UTF-8 text)"));
        int length = 1;
        // least is the lowest code a sequence of this length may carry. It catches overlong forms,
        // which spell a short code in more bytes than it needs.
        uint code = b, least = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2, code = b & 0x1F, least = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            // For the bytes E2 82 AC the lead gives 0x02, the next byte makes it 0x82 and the last
            // one 0x20AC.
            length = 3, code = b & 0x0F, least = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4, code = b & 0x07, least = 0x10000;
        } else if (b >= 0x80) {
            // Covers continuation bytes in lead position, 0xC0 and 0xC1, and lead bytes above
            // 0xF4.
            length = 0;
        }
        for (int k = 1; k < length; ++k) {
            // A sequence cut off by the end of the file reads a 0 here, which fails the
            // continuation test just like a wrong byte.
            const uchar c = i + k < n ? uchar(bytes.at(i + k)) : 0;
            if ((c & 0xC0) != 0x80) {
                length = 0;
                break;
            }
            code = (code << 6) | (c & 0x3F);
        }
        // E0 80 80 decodes to 0, below its least of 0x800; F4 90 80 80 gives 0x110000, above the
        // last code point. The range D800 to DFFF is reserved for UTF-16 surrogates.
        if (length == 0 || code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return fail(QStringLiteral("byte 0x%1 is not UTF-8 (save the file as UTF-8 text)")
                            .arg(QString::number(b, 16).toUpper()));
        // A mark at the start is the file's own; inside it, two files were joined.
        if (code == 0xFEFF && i > 0)
            return fail(QStringLiteral("byte-order mark inside the file (two files joined?)"));
        // The position moves only after the checks, so a refused sequence is reported at its first
        // byte.
        if (b == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
        i += length;
    }
    *text = QString::fromUtf8(bytes);
    return true;
}

// The rules for a tag name, given as one yes or no. A leading '#' marks a comment row to LoadText,
// which skips such a row before it asks here.
bool BadName(const QString &name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('#')))
        return true;
    for (const QChar c : name) {
        // '%' would be taken for a placeholder where names are put into report lines.
        if (c.isSpace() || c == QLatin1Char('=') || c == QLatin1Char(',') || c == QLatin1Char('@')
            || c == QLatin1Char('%'))
            return true;
    }
    return false;
}

}  // namespace

// Fills a local list and replaces tags at the very end, so a text that fails leaves the list
// loaded before in place. The text may come from a file or, as in AppendTag, from memory; fileName
// serves only the messages.
bool TagList::LoadText(const QString &text, const QString &fileName, bool stationAllowed,
                       QString *error)
{
    QList<CsvRecord> records;
    QString why;
    if (!ParseCsv(text, &records, &why)) {
        *error = QStringLiteral("%1:%2").arg(fileName, why);
        return false;
    }
    auto fail = [&](const CsvField &f, const QString &message) {
        *error = QStringLiteral("%1:%2:%3: %4")
                     .arg(fileName, QString::number(f.line), QString::number(f.column), message);
        return false;
    };
    // Blank lines make no records, so a file of nothing but blank lines ends here too.
    if (records.isEmpty()) {
        *error = QStringLiteral("%1: empty; expected a header line "
                                "name,address,type,scale,offset,unit,description")
                     .arg(fileName);
        return false;
    }
    QMap<QString, int> column;
    const CsvRecord &header = records.first();
    for (int i = 0; i < header.size(); ++i) {
        // Column names match in either case, while tag names further down are compared exactly.
        const QString name = header.at(i).text.toLower();
        bool known = false;
        for (const char *c : kColumns)
            known = known || name == QLatin1String(c);
        if (!known)
            return fail(header.at(i), QStringLiteral("unknown column '%1' (name, address, type, "
                                                     "order, scale, offset, unit, description, "
                                                     "initial)")
                                          .arg(header.at(i).text));
        // A second insert would replace the first index silently, and the earlier column would go
        // unread.
        if (column.contains(name))
            return fail(header.at(i), QStringLiteral("column '%1' twice").arg(name));
        column.insert(name, i);
    }
    if (!column.contains(QStringLiteral("name")) || !column.contains(QStringLiteral("address")))
        return fail(header.first(),
                    QStringLiteral("the header needs the columns name and address"));

    QList<Tag> loaded;
    // Maps a name to the line it was first seen on, for the message about a duplicate.
    QMap<QString, int> lineOf;
    for (int r = 1; r < records.size(); ++r) {
        const CsvRecord &rec = records.at(r);
        // Too few fields are allowed, too many are not; the field at index header.size() is the
        // first surplus one.
        if (rec.size() > header.size())
            return fail(rec.at(header.size()), QStringLiteral("more fields than the header has "
                                                              "columns"));
        // A missing trailing field is an empty one; it starts where the record ends.
        auto at = [&](const char *name) {
            // A column the header lacks gives -1 and ends in the same empty field as an empty
            // cell, so both mean the default.
            const int i = column.value(QLatin1String(name), -1);
            if (i >= 0 && i < rec.size())
                return rec.at(i);
            CsvField f;
            f.line = rec.last().line;
            f.column = rec.last().column + rec.last().text.size();
            return f;
        };
        const CsvField name = at("name");
        if (name.text.startsWith(QLatin1Char('#')))
            continue;
        // Names and units are shown on terminals, which would act on these.
        const int nameControl = FirstControlCharacter(name.text);
        // Asked before BadName, which would refuse a tab or line end as a space without saying
        // which character it was.
        if (nameControl >= 0)
            return fail(name, QStringLiteral("control character %1 in the name")
                                  .arg(CodePointName(name.text.at(nameControl).unicode())));
        if (BadName(name.text))
            return fail(name, QStringLiteral("bad tag name '%1' (no spaces, '=', ',', '@' or '%')")
                                  .arg(name.text));
        if (lineOf.contains(name.text))
            return fail(name, QStringLiteral("tag %1 already named on line %2")
                                  .arg(name.text, QString::number(lineOf.value(name.text))));
        Tag tag;
        tag.line = name.line;
        const CsvField address = at("address");
        // The address may bring its own type and count; the columns below add to the item it
        // makes.
        if (!ParseItem(address.text, stationAllowed, &tag.item, &why))
            return fail(address, QStringLiteral("address: ") + why);
        const CsvField type = at("type");
        if (!type.text.isEmpty()) {
            ValueType t;
            if (!ValueTypeFromName(type.text, &t))
                return fail(type,
                            QStringLiteral("type: unknown type '%1' (u16, i16, hex, bin, i32, "
                                           "u32, f32)")
                                .arg(type.text));
            // Repeating the address's type is fine, contradicting it is not: D500:f32 goes with
            // f32 in the column but not with u16.
            if (tag.item.view.type != ValueType::Default && tag.item.view.type != t)
                return fail(type, QStringLiteral("type: %1 differs from the address's own :%2")
                                      .arg(type.text, ValueTypeName(tag.item.view.type)));
            // This also recomputes the register count: D500:4 with f32 in the column keeps four
            // values and now spans eight registers.
            if (!SetItemType(&tag.item, t, &why))
                return fail(type, QStringLiteral("type: ") + why);
        }
        ValueView &view = tag.item.view;
        const CsvField order = at("order");
        if (!order.text.isEmpty()) {
            // The type has to be settled before this, because HoldsPairs depends on it.
            if (!WordOrderFromName(order.text, &view.order))
                return fail(order, QStringLiteral("order: unknown word order '%1' (low-first, "
                                                  "high-first)")
                                       .arg(order.text));
            // Said rather than ignored: the order would be taken for one that applies.
            if (!HoldsPairs(tag.item))
                return fail(order, QStringLiteral("order: a word order goes with a register "
                                                  "pair (i32, u32, f32 at D, TV, CV0-CV199)"));
            // Makes PairOrder prefer this order to the run's.
            view.ownOrder = true;
        }
        const CsvField scale = at("scale"), offset = at("offset");
        // A scale of 0 would show the same number for any raw value and could not be divided by
        // when a value is written.
        if (!scale.text.isEmpty() && (!ParseNumber(scale.text, &view.scale) || view.scale == 0))
            return fail(scale,
                        QStringLiteral("scale: '%1' is not a number other than 0").arg(scale.text));
        if (!offset.text.isEmpty() && !ParseNumber(offset.text, &view.offset))
            return fail(offset, QStringLiteral("offset: '%1' is not a number").arg(offset.text));
        const bool scaled = view.scale != 1 || view.offset != 0;
        // Resolves an empty type to what the address shows by default, so that the checks below
        // see a real type.
        const ValueType shown = EffectiveType(tag.item);
        // The message points at the scale field if it is filled, otherwise at the offset, so that
        // it names a cell the user wrote in.
        if (scaled
            && (ValueWidth(tag.item.address.areaType) == 1 || view.bit >= 0
                || shown == ValueType::Hex || shown == ValueType::Bin))
            return fail(
                scale.text.isEmpty() ? offset : scale,
                QStringLiteral("scale and offset apply to numbers, not to bits, hex or bin"));
        // With u16, scale 1 and offset 1e12 the twelve shown digits cannot tell 5 from 6, so the
        // row is refused.
        if (scaled && !ScaleKeepsRaw(shown, view))
            return fail(offset.text.isEmpty() ? scale : offset,
                        QStringLiteral("scale %1 and offset %2 lose the PLC's value in the "
                                       "arithmetic (neighbouring values would show the same, or "
                                       "as no number)")
                            .arg(view.scale)
                            .arg(view.offset));
        // From here on ItemName and the shown values carry the tag's name instead of the address,
        // and Find searches this field.
        view.tag = name.text;
        const CsvField unit = at("unit");
        const int unitControl = FirstControlCharacter(unit.text);
        if (unitControl >= 0)
            return fail(unit, QStringLiteral("control character %1 in the unit")
                                  .arg(CodePointName(unit.text.at(unitControl).unicode())));
        view.unit = unit.text;
        tag.description = at("description").text;
        lineOf.insert(name.text, name.line);
        loaded.append(tag);
    }
    tags = loaded;
    return true;
}

bool TagList::Load(const QString &path, bool stationAllowed, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read tag list %1: %2").arg(path, file.errorString());
        return false;
    }
    QString text, why;
    if (!DecodeUtf8(file.readAll(), &text, &why)) {
        *error = QStringLiteral("%1:%2").arg(path, why);
        return false;
    }
    return LoadText(text, path, stationAllowed, error);
}

// The pointer goes into this list and is no longer valid after the next successful load. Names are
// compared with case, and an unknown one gives null.
const Tag *TagList::Find(const QString &name) const
{
    for (const Tag &t : tags) {
        if (t.item.view.tag == name)
            return &t;
    }
    return nullptr;
}

QString CsvFieldText(const QString &text)
{
    const bool quote = text != text.trimmed() || text.contains(QLatin1Char('"'))
                       || text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('\n'))
                       || text.contains(QLatin1Char('\r'));
    if (!quote)
        return text;
    QString out = text;
    // The inner quotes are doubled before the outer pair is added, or the outer ones would be
    // doubled as well: a"b becomes "a""b".
    out.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

bool AppendTag(const QString &path, const NewTag &tag, bool stationAllowed, QString *error)
{
    QFile file(path);
    // Remembered for the open mode at the end, which differs for a new file and one that was
    // there.
    const bool exists = file.exists();
    QString text, why;
    if (exists) {
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read tag list %1: %2").arg(path, file.errorString());
            return false;
        }
        const QByteArray bytes = file.readAll();
        file.close();
        if (!DecodeUtf8(bytes, &text, &why)) {
            *error = QStringLiteral("%1:%2").arg(path, why);
            return false;
        }
    }
    const QString header = QStringLiteral("name,address,type,order,scale,offset,unit,description");
    // A file holding only blanks or a byte order mark is treated like a new one and gets the
    // header.
    const bool empty = text.trimmed().isEmpty() || text.trimmed() == QString(QChar(0xFEFF));
    TagList list;
    // LoadText has filled *error by the time the prefix is put before it.
    if (!empty && !list.LoadText(text, path, stationAllowed, error)) {
        *error = QStringLiteral("not adding to a tag list that does not load: ") + *error;
        return false;
    }
    if (const Tag *t = list.Find(tag.name)) {
        *error = QStringLiteral("%1: tag %2 is already on line %3; choose another name")
                     .arg(path, tag.name, QString::number(t->line));
        return false;
    }
    QList<CsvRecord> records;
    // The result can be ignored: the text has just loaded, and the fixed header is well formed.
    ParseCsv(empty ? header : text, &records, &why);
    QStringList fields;
    bool typeColumn = false, orderColumn = false;
    // The row follows the header's own column order, with nothing in columns a new tag has no
    // value for. A header address,name,unit gives D500,Pump1.Speed, with an empty unit.
    for (const CsvField &column : records.value(0)) {
        const QString c = column.text.toLower();
        typeColumn = typeColumn || c == QLatin1String("type");
        orderColumn = orderColumn || c == QLatin1String("order");
        fields.append(c == QLatin1String("name")      ? CsvFieldText(tag.name)
                      : c == QLatin1String("address") ? CsvFieldText(tag.address)
                      : c == QLatin1String("type")    ? CsvFieldText(tag.type)
                      : c == QLatin1String("order")   ? CsvFieldText(tag.order)
                                                      : QString());
    }
    // Without the column the tag would be read in its address's default type, not the one chosen.
    if (!tag.type.isEmpty() && !typeColumn) {
        *error = QStringLiteral("%1 has no type column for %2's type %3; add 'type' to its header")
                     .arg(path, tag.name, tag.type);
        return false;
    }
    // Without it the pair is read in each run's --word-order: saved only when that reads it as
    // chosen by default and in the run that saves it.
    const QString lowFirst = WordOrderName(WordOrder::LowFirst);
    // A low-first pair saved from a high-first run does not pass: that run would read it back the
    // other way round.
    const bool sameWithout =
        tag.order == lowFirst && (tag.runOrder.isEmpty() || tag.runOrder == lowFirst);
    if (!tag.order.isEmpty() && !orderColumn && !sameWithout) {
        *error = QStringLiteral("%1 has no order column for %2's word order %3 (without it the "
                                "tag reads in each run's --word-order); add 'order' to its header")
                     .arg(path, tag.name, tag.order);
        return false;
    }
    // One CR LF anywhere in the file is enough to choose CR LF for the new row.
    const QString lineEnd =
        text.contains(QLatin1String("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\n");
    QString added;
    if (empty)
        added = header + lineEnd;
    else if (!text.endsWith(QLatin1Char('\n')) && !text.endsWith(QLatin1Char('\r')))
        added = lineEnd;
    // If the last line had no line end, added already starts with one; without it the new row
    // would run on from the last field of the old one.
    added += fields.join(QLatin1Char(',')) + lineEnd;
    // The whole list as it will be must load: the name's rules, the address, the type.
    TagList after;
    if (!after.LoadText((empty ? QString() : text) + added, path, stationAllowed, &why)) {
        *error = QStringLiteral("not added: ") + why;
        return false;
    }
    // A file that appeared since it was looked at is not overwritten.
    const QIODevice::OpenMode mode = exists ? QIODevice::WriteOnly | QIODevice::Append
                                            : QIODevice::WriteOnly | QIODevice::NewOnly;
    QFile out(path);
    const QByteArray bytes = added.toUtf8();
    // The byte count catches a short write, and flush brings out errors that buffering would hide
    // until the file closes.
    if (!out.open(mode) || out.write(bytes) != bytes.size() || !out.flush()) {
        *error = QStringLiteral("cannot write tag list %1: %2").arg(path, out.errorString());
        return false;
    }
    return true;
}
