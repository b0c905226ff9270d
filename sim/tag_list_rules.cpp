/*
 * Reads a tag list and refuses it at the first broken rule, with file, line and column. CsvReader
 * cuts the text into cells that remember where they began; ReadTagList maps the header's columns
 * and then checks row by row. The address is parsed into an Item, and the type, order, scale and
 * offset cells are checked against that same Item, in this order because the later checks need the
 * final type. The Item is dropped after its row: callers get the cells as text, and get them only
 * when the whole list has passed.
 */
#include "tag_list_rules.h"

#include "plc_model.h"
#include "text_file.h"

#include <QMap>
#include <QRegularExpression>

#include <cmath>

namespace dvpsim {

namespace {

// ---- RFC 4180 records ----

class CsvReader {
public:
    explicit CsvReader(const QString &text) : mText(text)
    {
        // A byte order mark is stepped over without counting a column, so the first cell is still
        // reported at 1:1.
        if (peek() == QChar(0xFEFF))
            ++mAt;
    }

    bool read(QList<QList<TagCell>> *records, QString *error)
    {
        while (mAt < mText.size()) {
            QList<TagCell> record;
            for (;;) {
                TagCell cell;
                if (!readField(&cell, error))
                    return false;
                record.append(cell);
                if (peek() != QLatin1Char(','))
                    break;
                next();
            }
            // readField succeeds only at a comma, a line end or the end of the text, so what is
            // left to skip here is a line end.
            if (mAt < mText.size())
                skipLineEnd();
            // Blank lines give one empty field and are dropped. A record's index is therefore no
            // line number; messages use the line kept in the cell.
            if (!(record.size() == 1 && record.first().text.isEmpty()))
                records->append(record);
        }
        return true;
    }

private:
    QChar peek(int ahead = 0) const
    {
        // Past the end this gives a null character, which equals none of the delimiters. The loops
        // that run up to a delimiter must also ask atEnd(), or they would not stop.
        return mAt + ahead < mText.size() ? mText.at(mAt + ahead) : QChar();
    }
    bool atEnd() const { return mAt >= mText.size(); }
    bool atLineEnd() const { return peek() == QLatin1Char('\n') || peek() == QLatin1Char('\r'); }
    void next()
    {
        // Lines and columns count from 1. A line feed inside quotes comes through here too, so
        // positions stay right after a field of several lines.
        if (peek() == QLatin1Char('\n')) {
            ++mLine;
            mColumn = 1;
        } else {
            ++mColumn;
        }
        ++mAt;
    }
    void skipLineEnd()
    {
        if (peek() == QLatin1Char('\r')) {
            // CRLF is taken in one step and counts as one line; a lone CR counts as a line end as
            // well, which next() would treat as an ordinary column.
            mAt += peek(1) == QLatin1Char('\n') ? 2 : 1;
            ++mLine;
            mColumn = 1;
        } else {
            next();
        }
    }
    void skipBlanks()
    {
        while (peek() == QLatin1Char(' ') || peek() == QLatin1Char('\t'))
            next();
    }
    QString where() const { return QStringLiteral("%1:%2: ").arg(mLine).arg(mColumn); }

    bool readField(TagCell *cell, QString *error)
    {
        // The position is taken before blanks are skipped, so messages about the cell point at the
        // start of the field, right after the comma.
        cell->line = mLine;
        cell->column = mColumn;
        skipBlanks();
        if (peek() != QLatin1Char('"')) {
            while (!atEnd() && !atLineEnd() && peek() != QLatin1Char(',')) {
                if (peek() == QLatin1Char('"')) {
                    *error = where()
                             + QStringLiteral("a quote inside an unquoted field (quote the "
                                              "whole field)");
                    return false;
                }
                cell->text += peek();
                next();
            }
            // Blanks around an unquoted field are not part of it; inside quotes they are kept.
            cell->text = cell->text.trimmed();
            return true;
        }
        // An unclosed quote swallows the rest of the text, so the message names the place where it
        // opened, not the end where it is noticed.
        const QString opened = where();
        next();
        for (;;) {
            if (atEnd()) {
                *error = opened + QStringLiteral("quote not closed");
                return false;
            }
            // A quote ends the field unless another follows. Of a doubled quote the first is
            // skipped here and the second is appended below, so "a""b" reads as a"b. Commas and
            // line ends in between are plain text.
            if (peek() == QLatin1Char('"')) {
                next();
                if (peek() != QLatin1Char('"'))
                    break;
            }
            cell->text += peek();
            next();
        }
        skipBlanks();
        if (!atEnd() && !atLineEnd() && peek() != QLatin1Char(',')) {
            *error = where()
                     + QStringLiteral(
                         "text after a closing quote (a quote inside quotes is written \"\")");
            return false;
        }
        return true;
    }

    // Held by reference: the text must outlive the reader.
    const QString &mText;
    int mAt = 0, mLine = 1, mColumn = 1;
};

// ---- addresses, as dvphost writes them ----

enum class Type { Default, I16, U16, Hex, Bin, I32, U32, F32 };

// dvphost's rule: raw values still show apart from their neighbours (one apart; for f32, 1.0
// apart) in 12 significant digits once scaled and offset, and stay finite.
bool ScaleKeepsRaw(Type type, double scale, double offset)
{
    // The largest raw magnitude, i16 unless the type says otherwise. The caller passes the type
    // that applies when none is given, and has already refused scaled hex and bin.
    double largest = 32768;
    if (type == Type::U16)
        largest = 65535;
    else if (type == Type::I32)
        largest = 2147483648.0;
    else if (type == Type::U32)
        largest = 4294967295.0;
    else if (type == Type::F32)
        largest = 3.4028234663852886e38;
    // Signs are dropped to get the worst case, where the scaled value and the offset add up.
    scale = std::fabs(scale);
    offset = std::fabs(offset);
    if (!std::isfinite(scale * largest + offset))
        return false;
    // The step between neighbours must not vanish beside the largest shown value. For i16 with
    // scale 0.001, an offset of 1e9 needs a scale of about 0.01 and is refused, while 1e6 needs
    // about 0.00001 and passes. For f32 the offset alone is weighed, as its neighbours are taken
    // 1.0 apart near zero.
    return scale >= 1e-11 * (type == Type::F32 ? offset : scale * largest + offset);
}

// One table serves both directions. Default is not in it, so it cannot be typed in a list and
// TypeName gives an empty string for it.
const struct {
    const char *name;
    Type type;
} kTypes[] = {{"i16", Type::I16}, {"u16", Type::U16}, {"hex", Type::Hex}, {"bin", Type::Bin},
              {"i32", Type::I32}, {"u32", Type::U32}, {"f32", Type::F32}};

bool TypeFromName(const QString &name, Type *type)
{
    // On an unknown name *type stays as it was, so callers must not read it after a false.
    for (const auto &t : kTypes) {
        if (name.compare(QLatin1String(t.name), Qt::CaseInsensitive) == 0) {
            *type = t.type;
            return true;
        }
    }
    return false;
}

QString TypeName(Type type)
{
    for (const auto &t : kTypes) {
        if (t.type == type)
            return QLatin1String(t.name);
    }
    return QString();
}

// The letters a user writes, for messages: a timer's or counter's bit and value differ by the V,
// and both counter widths are written CV.
QString Prefix(Device d)
{
    switch (d) {
    case Device::TBit: return QStringLiteral("T");
    case Device::CBit: return QStringLiteral("C");
    case Device::TWord: return QStringLiteral("TV");
    case Device::CWord:
    case Device::CDword: return QStringLiteral("CV");
    default: return QLatin1String(DeviceName(d));
    }
}

QString ElementName(Device d, int index)
{
    // Goes back from an index to the written number, the reverse of ParsePlainAddress: X index 15
    // is X17, and 32-bit counter index 35 is CV235.
    if (d == Device::X || d == Device::Y)
        return Prefix(d) + QString::number(index, 8);
    return Prefix(d) + QString::number(d == Device::CDword ? index + 200 : index);
}

// What a tag's address says: the elements it covers and how they are viewed.
struct Item {
    // The address as written, kept for messages.
    QString text;
    Device device = Device::D;
    // Counted from 0 within the device's own area, so CV235 has index 35 among the 32-bit
    // counters.
    int index = 0;
    int count = 1;  // elements: registers (a pair type's two halves), bits or 32-bit counters
    // What the user counts: D100:2:f32 has 2 values and a count of 4 registers. Resize keeps the
    // two in step.
    int values = 1;
    // Bit 0-15 of a register for a bit view such as D100.3; -1 when the whole element is meant.
    int bit = -1;
    Type type = Type::Default;
};

bool IsPair(const Item &item)
{
    // A 32-bit counter is left out even as i32 or u32, since one element already holds its whole
    // value.
    return !IsBitDevice(item.device) && item.device != Device::CDword
           && (item.type == Type::I32 || item.type == Type::U32 || item.type == Type::F32);
}

bool Decimal(const QString &digits, qint64 *value)
{
    // Nine digits at most keep the number below 1000000000, so it also fits the int it is later
    // narrowed to.
    if (digits.isEmpty() || digits.size() > 9)
        return false;
    bool ok = false;
    *value = digits.toLongLong(&ok, 10);
    return ok;
}

// ADDR[:COUNT][@STATION], the plain form.
bool ParsePlainAddress(const QString &text, Item *out, QString *error)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(TV|CV|X|Y|M|S|T|C|D)([0-9]+)(?::([0-9]+))?(?:@([0-9]+))?$"),
        QRegularExpression::CaseInsensitiveOption);
    const QString t = text.trimmed();
    const QRegularExpressionMatch m = pattern.match(t);
    if (!m.hasMatch()) {
        *error = QStringLiteral("%1: not an address (expected e.g. D100, X17, M1536:8, TV5, "
                                "CV235, D100:4@2)")
                     .arg(t);
        return false;
    }
    Item a;
    a.text = t;
    const QString prefix = m.captured(1).toUpper();
    const QString number = m.captured(2);
    qint64 n = 0;
    if (prefix == QLatin1String("X") || prefix == QLatin1String("Y")) {
        // Looked at before converting, so that X18 gets a message about octal digits and not just
        // a bad number.
        if (number.contains(QLatin1Char('8')) || number.contains(QLatin1Char('9'))) {
            *error = QStringLiteral("%1: X and Y are numbered in octal (digits 0-7)").arg(t);
            return false;
        }
        bool ok = number.size() <= 9;
        n = ok ? number.toLongLong(&ok, 8) : 0;
        if (!ok) {
            *error = QStringLiteral("%1: bad number").arg(t);
            return false;
        }
        a.device = prefix == QLatin1String("X") ? Device::X : Device::Y;
    } else {
        if (!Decimal(number, &n)) {
            *error = QStringLiteral("%1: bad number").arg(t);
            return false;
        }
        static const QMap<QString, Device> kDevices = {
            {QStringLiteral("M"), Device::M},     {QStringLiteral("S"), Device::S},
            {QStringLiteral("T"), Device::TBit},  {QStringLiteral("C"), Device::CBit},
            {QStringLiteral("D"), Device::D},     {QStringLiteral("TV"), Device::TWord},
            {QStringLiteral("CV"), Device::CWord}};
        // The lookup cannot miss: the pattern lets through just these prefixes, and X and Y were
        // handled above.
        a.device = kDevices.value(prefix);
        // From CV200 on the counters are a separate 32-bit area that starts again at 0: CV235
        // becomes index 35.
        if (a.device == Device::CWord && n >= 200) {
            a.device = Device::CDword;
            n -= 200;
        }
    }
    // Compared while still 64 bits wide, before the index is narrowed, and after the CV shift, so
    // each counter area is held to its own size.
    if (n >= DeviceSize(a.device)) {
        *error = QStringLiteral("%1: no such element (last is %2)")
                     .arg(t, ElementName(a.device, DeviceSize(a.device) - 1));
        return false;
    }
    a.index = int(n);
    qint64 v = 0;
    if (m.capturedLength(3) > 0) {
        if (!Decimal(m.captured(3), &v) || v > 100000) {
            *error = QStringLiteral("%1: bad count").arg(t);
            return false;
        }
        a.count = int(v);
    }
    // The station is checked for its range but not kept in the Item; whoever needs it takes it
    // from the address text.
    if (m.capturedLength(4) > 0 && (!Decimal(m.captured(4), &v) || v > 255)) {
        *error = QStringLiteral("%1: the station must be 0-255").arg(t);
        return false;
    }
    if (a.count < 1) {
        *error = QStringLiteral("%1: the count must be at least 1").arg(t);
        return false;
    }
    if (qint64(a.index) + a.count > DeviceSize(a.device)) {
        if (a.device == Device::CWord && a.index + a.count <= 256)
            *error = QStringLiteral("%1: crosses from the 16-bit counter values into the 32-bit "
                                    "ones at CV200; address them separately")
                         .arg(t);
        else
            *error = QStringLiteral("%1: runs past the last element %2")
                         .arg(t, ElementName(a.device, DeviceSize(a.device) - 1));
        return false;
    }
    *out = a;
    return true;
}

bool Resize(Item *item, int values, QString *error)
{
    // A pair type needs two registers per value, so the type must be set before this is called.
    const int per = IsPair(*item) ? 2 : 1;
    if (values < 1 || qint64(values) * per > 100000) {
        *error = QStringLiteral("%1: bad count").arg(item->text);
        return false;
    }
    // A pair on the last register of an area is refused here, because its second half would lie
    // beyond the end. The sum is 64 bits wide so that it cannot overflow.
    if (qint64(item->index) + qint64(values) * per > DeviceSize(item->device)) {
        *error = QStringLiteral("%1: runs past the end of the area%2")
                     .arg(item->text, per == 2 ? QStringLiteral(" (a 32-bit value takes two "
                                                                "registers)")
                                               : QString());
        return false;
    }
    item->count = values * per;
    item->values = values;
    return true;
}

bool SetType(Item *item, Type type, QString *error)
{
    // No type given is not an error; the item keeps what it has, and bits and bit views pass too.
    if (type == Type::Default)
        return true;
    if (IsBitDevice(item->device)) {
        *error = QStringLiteral("%1: bits take no type").arg(item->text);
        return false;
    }
    if (item->bit >= 0) {
        *error = QStringLiteral("%1: a bit view takes no type").arg(item->text);
        return false;
    }
    if (item->device == Device::CDword && type != Type::I32 && type != Type::U32
        && type != Type::Hex && type != Type::Bin) {
        *error = QStringLiteral("%1: a 32-bit counter takes i32, u32, hex or bin").arg(item->text);
        return false;
    }
    // The type goes in first because Resize asks IsPair about it. The number of values stays and
    // the registers are counted anew: D100:3 with i32 in the type column goes from 3 registers to
    // 6, and may now run past the end.
    item->type = type;
    return Resize(item, item->values, error);
}

// ADDR[.BIT][:COUNT][:TYPE][@STATION].
bool ParseItem(const QString &text, Item *out, QString *error)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^([A-Za-z]+[0-9]+)(?:\\.([0-9]+))?(?::([0-9]+))?(?::([A-Za-z][A-Za-z0-9]*))?(@[0-9]+)?$"));
    const QString t = text.trimmed();
    const QRegularExpressionMatch m = pattern.match(t);
    Item item;
    // The plain form gives the best message for anything the full form does not take.
    if (!m.hasMatch()) {
        if (ParsePlainAddress(t, &item, error))
            *error = QStringLiteral("%1: not an address").arg(t);
        return false;
    }
    // Just the device, number and station are judged by the plain form; D100.3@2 is passed on as
    // D100@2. The bit, type and count are handled below.
    if (!ParsePlainAddress(m.captured(1) + m.captured(5), &item, error))
        return false;
    // Puts back the full text, so later messages show the address as the user wrote it.
    item.text = t;
    if (m.capturedLength(2) > 0) {
        bool ok = false;
        const int bit = m.captured(2).toInt(&ok);
        if (IsBitDevice(item.device) || item.device == Device::CDword) {
            *error =
                QStringLiteral("%1: bit views are of 16-bit registers (D, TV, CV0-CV199)").arg(t);
            return false;
        }
        // The conversion itself fails for a number too long for an int, which is then refused like
        // bit 16.
        if (!ok || bit > 15) {
            *error = QStringLiteral("%1: a register has bits 0-15").arg(t);
            return false;
        }
        if (m.capturedLength(3) > 0) {
            *error = QStringLiteral("%1: a bit view takes no count").arg(t);
            return false;
        }
        item.bit = bit;
    }
    // The type comes before the count: D100:3:f32 is first sized as one value in 2 registers, then
    // Resize below makes it 3 values in 6.
    if (m.capturedLength(4) > 0) {
        Type type;
        if (!TypeFromName(m.captured(4), &type)) {
            *error = QStringLiteral("%1: unknown type '%2' (u16, i16, hex, bin, i32, u32, f32)")
                         .arg(t, m.captured(4));
            return false;
        }
        if (!SetType(&item, type, error))
            return false;
    }
    int values = 1;
    if (m.capturedLength(3) > 0) {
        bool ok = false;
        values = m.captured(3).toInt(&ok);
        if (!ok || values < 1) {
            *error = QStringLiteral("%1: the count must be at least 1").arg(t);
            return false;
        }
    }
    if (!Resize(&item, values, error))
        return false;
    *out = item;
    return true;
}

// ---- rows ----

const char *const kColumns[] = {"name",   "address", "type",        "order",  "scale",
                                "offset", "unit",    "description", "initial"};

bool Number(const QString &text, double *out)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

bool BadName(const QString &name)
{
    if (name.isEmpty())
        return true;
    // A # is allowed inside a name; at its start it marks a comment row, which ReadTagList skips
    // before it gets here.
    for (const QChar c : name) {
        if (c.isSpace() || c == QLatin1Char('=') || c == QLatin1Char(',') || c == QLatin1Char('@')
            || c == QLatin1Char('%'))
            return true;
    }
    return false;
}

// "control character U+001B in the name": the first one in the text, or empty.
QString ControlIn(const QString &text, const char *what)
{
    // The character is named by its code, padded to four digits, so the message does not itself
    // carry the control character.
    for (const QChar c : text) {
        if (IsControl(c))
            return QStringLiteral("control character U+%1 in the %2")
                .arg(QString::number(c.unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0')),
                     QLatin1String(what));
    }
    return QString();
}

}  // namespace

bool HighFirst(const TagRow &row)
{
    // An empty cell means low word first. Any other spelling was refused by ReadTagList, which
    // trims and lowers the text in the same way.
    return row.order.text.trimmed().toLower() == QLatin1String("high-first");
}

bool ReadTagList(const QString &text, const QString &fileName, QList<TagRow> *rows, QString *error)
{
    QList<QList<TagCell>> records;
    QString why;
    // The reader's message already starts with LINE:COLUMN, so the file name is all that has to go
    // in front.
    if (!CsvReader(text).read(&records, &why)) {
        *error = fileName + QLatin1Char(':') + why;
        return false;
    }
    auto fail = [&](const TagCell &at, const QString &message) {
        *error = QStringLiteral("%1:%2:%3: %4")
                     .arg(fileName, QString::number(at.line), QString::number(at.column), message);
        return false;
    };
    // A text of nothing but blank lines ends up here too, since the reader drops those.
    if (records.isEmpty()) {
        *error =
            fileName
            + QStringLiteral(": empty; expected a header line name,address,type,scale,offset,unit,"
                             "description");
        return false;
    }
    const QList<TagCell> &header = records.first();
    // Maps a column's name to its place, so the columns may stand in any order and the optional
    // ones may be absent. A description column is accepted, but its text is not passed on.
    QMap<QString, int> column;
    for (int i = 0; i < header.size(); ++i) {
        const QString name = header.at(i).text.toLower();
        bool known = false;
        for (const char *c : kColumns)
            known = known || name == QLatin1String(c);
        if (!known)
            return fail(header.at(i), QStringLiteral("unknown column '%1' (name, address, type, "
                                                     "order, scale, offset, unit, description, "
                                                     "initial)")
                                          .arg(header.at(i).text));
        if (column.contains(name))
            return fail(header.at(i), QStringLiteral("column '%1' twice").arg(name));
        column.insert(name, i);
    }
    if (!column.contains(QStringLiteral("name")) || !column.contains(QStringLiteral("address")))
        return fail(header.first(),
                    QStringLiteral("the header needs the columns name and address"));

    QList<TagRow> out;
    QMap<QString, int> lineOf;
    for (int r = 1; r < records.size(); ++r) {
        const QList<TagCell> &rec = records.at(r);
        // A row may be shorter than the header, its missing cells counting as empty, but not
        // longer. The message points at the first extra field.
        if (rec.size() > header.size())
            return fail(rec.at(header.size()),
                        QStringLiteral("more fields than the header has columns"));
        auto at = [&](const char *name) {
            const int i = column.value(QLatin1String(name), -1);
            if (i >= 0 && i < rec.size())
                return rec.at(i);
            // A missing cell is given the place just after the row's last one, so an error has
            // somewhere to point: with only Pump at 4:1, the missing address is reported at 4:5. A
            // record has at least one cell, so last() is valid.
            TagCell missing;
            missing.line = rec.last().line;
            missing.column = rec.last().column + rec.last().text.size();
            return missing;
        };
        TagRow row{at("name"),  at("address"), at("type"), at("order"),
                   at("scale"), at("offset"),  at("unit"), at("initial")};
        // A comment row skips the checks below, but it has already had to be well-formed CSV with
        // no more fields than the header.
        if (row.name.text.startsWith(QLatin1Char('#')))
            continue;
        if (BadName(row.name.text))
            return fail(row.name,
                        QStringLiteral("bad tag name '%1' (no spaces, '=', ',', '@' or '%')")
                            .arg(row.name.text));
        const QString control = ControlIn(row.name.text, "name");
        if (!control.isEmpty())
            return fail(row.name, control);
        // Names are compared with their case, so Pump and pump are two tags.
        if (lineOf.contains(row.name.text))
            return fail(row.name, QStringLiteral("tag %1 already named on line %2")
                                      .arg(row.name.text)
                                      .arg(lineOf.value(row.name.text)));
        Item item;
        if (!ParseItem(row.address.text, &item, &why))
            return fail(row.address, QStringLiteral("address: ") + why);
        if (!row.type.text.isEmpty()) {
            Type t;
            if (!TypeFromName(row.type.text, &t))
                return fail(row.type, QStringLiteral("type: unknown type '%1' (u16, i16, hex, "
                                                     "bin, i32, u32, f32)")
                                          .arg(row.type.text));
            // The type may stand in both places if they agree: D100:i32 with i32 in the column
            // passes, with u32 it does not.
            if (item.type != Type::Default && item.type != t)
                return fail(row.type, QStringLiteral("type: %1 differs from the address's own :%2")
                                          .arg(row.type.text, TypeName(item.type)));
            if (!SetType(&item, t, &why))
                return fail(row.type, QStringLiteral("type: ") + why);
        }
        const QString order = row.order.text.trimmed().toLower();
        if (!order.isEmpty()) {
            if (order != QLatin1String("low-first") && order != QLatin1String("high-first"))
                return fail(row.order, QStringLiteral("order: unknown word order '%1' (low-first, "
                                                      "high-first)")
                                           .arg(row.order.text));
            // Asked after the type column has been applied, since D100 becomes a pair only through
            // its type.
            if (!IsPair(item))
                return fail(row.order, QStringLiteral("order: a word order goes with a register "
                                                      "pair (i32, u32, f32 at D, TV, CV0-CV199)"));
        }
        double scale = 1, offset = 0;
        // Zero is refused because it would show every raw value alike, and because InitLines
        // divides by the scale.
        if (!row.scale.text.isEmpty() && (!Number(row.scale.text, &scale) || scale == 0))
            return fail(
                row.scale,
                QStringLiteral("scale: '%1' is not a number other than 0").arg(row.scale.text));
        if (!row.offset.text.isEmpty() && !Number(row.offset.text, &offset))
            return fail(row.offset,
                        QStringLiteral("offset: '%1' is not a number").arg(row.offset.text));
        // Without a type, a 32-bit counter is taken as i32 and anything else as i16; this sets the
        // range for the precision check below.
        const Type shown = item.type != Type::Default      ? item.type
                           : item.device == Device::CDword ? Type::I32
                                                           : Type::I16;
        // A scale of 1 and an offset of 0 change nothing and are accepted even for bits, hex and
        // bin.
        if ((scale != 1 || offset != 0)
            && (IsBitDevice(item.device) || item.bit >= 0 || shown == Type::Hex
                || shown == Type::Bin))
            return fail(row.scale.text.isEmpty() ? row.offset : row.scale,
                        QStringLiteral("scale and offset apply to numbers, not to bits, hex or "
                                       "bin"));
        if ((scale != 1 || offset != 0) && !ScaleKeepsRaw(shown, scale, offset))
            return fail(row.offset.text.isEmpty() ? row.scale : row.offset,
                        QStringLiteral("scale %1 and offset %2 lose the PLC's value in the "
                                       "arithmetic (neighbouring values would show the same, or "
                                       "as no number)")
                            .arg(scale)
                            .arg(offset));
        const QString unitControl = ControlIn(row.unit.text, "unit");
        if (!unitControl.isEmpty())
            return fail(row.unit, unitControl);
        // Noted once the row has passed, so a later row of the same name can be told which line
        // had it first.
        lineOf.insert(row.name.text, row.name.line);
        out.append(row);
    }
    *rows = out;
    return true;
}

}  // namespace dvpsim
