/*
 * Turns address text into an item, raw elements into shown text, and written text into raw
 * elements. SetItemType and ResizeItem keep an item consistent: address.count is the number of
 * values times the registers one value takes. Reading goes through ShowInto, which joins elements
 * into a bit pattern and formats it. ParseWriteValues goes the other way, splits the pattern into
 * elements, and then shows those through the reading path. In both directions a view's own word
 * order wins over the run's.
 */
#include "value_types.h"

#include <QRegularExpression>

#include <cmath>
#include <cstring>
#include <utility>

namespace {

bool IsBits(int32_t areaType)
{
    return ValueWidth(areaType) == 1;
}
// This area keeps a 32-bit value in a single element, so its i32 and u32 are not register pairs.
bool IsCounter32(int32_t areaType)
{
    return areaType == AreaCDword;
}
bool IsPairType(ValueType t)
{
    return t == ValueType::I32 || t == ValueType::U32 || t == ValueType::F32;
}

// Registers per value of the item's type.
int ElementsPerValue(const Item &item)
{
    // Decided by the item's own view type. D500 as i32 gives 2, D500 as hex gives 1, and a 32-bit
    // counter gives 1 whatever its type.
    return !IsBits(item.address.areaType) && !IsCounter32(item.address.areaType)
                   && IsPairType(item.view.type)
               ? 2
               : 1;
}

// Value bits of one value: 16 for a register, 32 for a pair or a 32-bit counter.
int ValueBits(const Item &item, ValueType type)
{
    // Asked before the type, so that hex and bin of such a counter keep all 32 bits.
    if (IsCounter32(item.address.areaType))
        return 32;
    return IsPairType(type) ? 32 : 16;
}

// The raw pattern of value i from the item's elements.
uint32_t Pattern(const Item &item, const QList<int64_t> &elements, int i, WordOrder order)
{
    if (ElementsPerValue(item) == 1) {
        // Going through unsigned and cutting to the width keeps the two's complement bits: -1
        // becomes 0xFFFF in a register. An element missing from the list reads as 0.
        const uint64_t v = uint64_t(elements.value(i));
        return IsCounter32(item.address.areaType) ? uint32_t(v) : uint16_t(v);
    }
    // Value i takes elements 2i and 2i+1. Registers 1 and 2 make 0x00020001 (131073) low-first and
    // 0x00010002 (65538) high-first.
    const uint32_t first = uint16_t(uint64_t(elements.value(2 * i)));
    const uint32_t second = uint16_t(uint64_t(elements.value(2 * i + 1)));
    return order == WordOrder::LowFirst ? first | (second << 16) : (first << 16) | second;
}

// memcpy copies the bits; reading them through a cast pointer would break the aliasing rules.
float FloatOf(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

uint32_t BitsOf(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// The shortest decimal text that reads back as the same float.
QString FloatText(float f)
{
    // Handled apart because -0 equals 0, and the text should keep the sign of the pattern.
    if (f == 0)
        return std::signbit(f) ? QStringLiteral("-0") : QStringLiteral("0");
    // Nine significant digits are enough for any float, so the loop looks for a shorter text
    // first; 0.1 is found at six digits. A NaN equals nothing, itself included, and falls through
    // to the last line.
    for (int precision = 6; precision < 9; ++precision) {
        const QString t = QString::number(double(f), 'g', precision);
        if (t.toFloat() == f)
            return t;
    }
    return QString::number(double(f), 'g', 9);
}

QString Scaled(double v, const ValueView &view)
{
    // Twelve digits hide the rounding of binary fractions: a raw 3 at scale 0.1 is
    // 0.30000000000000004 as a double and shows as 0.3. ScaleKeepsRaw relies on this width.
    return QString::number(v * view.scale + view.offset, 'g', 12);
}

// n's decimal digits, sign first, at the end of `digits`; returns where they start.
const int kDecimalChars = 20;  // INT64_MIN's 19 digits and its sign
int DecimalDigits(char (&digits)[kDecimalChars], int64_t n)
{
    int at = kDecimalChars;
    // Negated as unsigned, because -INT64_MIN does not fit in int64_t.
    uint64_t u = n < 0 ? 0 - uint64_t(n) : uint64_t(n);
    // The body runs at least once, so that 0 yields a digit. For -42 the digits land at 18 and 19,
    // the sign at 17, and 17 is returned.
    do {
        digits[--at] = char('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (n < 0)
        digits[--at] = '-';
    return at;
}

QString Decimal(int64_t n)
{
    char digits[kDecimalChars];
    const int at = DecimalDigits(digits, n);
    // The buffer has no terminating null, so the length has to be passed.
    return QString::fromLatin1(digits + at, kDecimalChars - at);
}

// Formats one pattern of `bits` bits. Hex and bin show the raw bits without scale or offset; the
// number types apply both.
QString ShowPattern(uint32_t p, ValueType type, int bits, const ValueView &view)
{
    const bool scaled = view.scale != 1 || view.offset != 0;
    switch (type) {
    case ValueType::Hex:
        // Padded to the full width, four digits for 16 bits and eight for 32, so that 10 in a
        // register shows as 0x000A.
        return QStringLiteral("0x")
               + QString::number(p, 16).toUpper().rightJustified(bits / 4, QLatin1Char('0'));
    case ValueType::Bin: return QStringLiteral("0b%1").arg(p, bits, 2, QLatin1Char('0'));
    case ValueType::U16: return scaled ? Scaled(uint16_t(p), view) : Decimal(uint16_t(p));
    case ValueType::I16:
        // The cast to int16_t is what brings the sign back: 0xFFFF shows as -1.
        return scaled ? Scaled(int16_t(uint16_t(p)), view) : Decimal(int16_t(uint16_t(p)));
    case ValueType::U32: return scaled ? Scaled(p, view) : Decimal(p);
    case ValueType::F32: return scaled ? Scaled(double(FloatOf(p)), view) : FloatText(FloatOf(p));
    case ValueType::I32:
    case ValueType::Default: break;
    }
    return scaled ? Scaled(int32_t(p), view) : Decimal(int32_t(p));
}

bool ParseBase(const QString &text, int base, uint64_t limit, uint64_t *out)
{
    if (text.isEmpty() || text.size() > 40)
        return false;
    bool ok = false;
    const qulonglong v = text.toULongLong(&ok, base);
    // toULongLong accepts up to 64 bits, so the item's own limit needs a test of its own.
    if (!ok || v > limit)
        return false;
    *out = v;
    return true;
}

// One written value in the item's type, as the pattern of its bits.
bool ParseTypedValue(const Item &item, ValueType type, const QString &text, uint32_t *pattern,
                     QString *error)
{
    const QString t = text.trimmed();
    const ValueView &view = item.view;
    const int bits = ValueBits(item, type);
    // Serves as the largest hex or bin value and, for whole numbers, cuts the pattern to size: -1
    // becomes 0xFFFF in 16 bits.
    const uint64_t mask = bits == 32 ? 0xFFFFFFFFULL : 0xFFFFULL;
    auto bad = [&](const QString &why) {
        *error = QStringLiteral("%1: %2").arg(t, why);
        return false;
    };
    if (type == ValueType::Hex || type == ValueType::Bin) {
        const bool hex = type == ValueType::Hex;
        QString digits = t;
        // The prefix is optional: with type hex, ff and 0xFF are the same value.
        if (digits.startsWith(hex ? QLatin1String("0x") : QLatin1String("0b"), Qt::CaseInsensitive))
            digits = digits.mid(2);
        uint64_t v = 0;
        if (!ParseBase(digits, hex ? 16 : 2, mask, &v))
            return bad(QStringLiteral("expected %1 digits of at most %2 bits")
                           .arg(hex ? QStringLiteral("hexadecimal") : QStringLiteral("binary"))
                           .arg(bits));
        *pattern = uint32_t(v);
        return true;
    }
    bool ok = false;
    double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return bad(QStringLiteral("not a number"));
    // A tag's value is in its units; the PLC holds (value - offset) / scale.
    v = (v - view.offset) / view.scale;
    if (type == ValueType::F32) {
        // Checked in double before narrowing, since converting a value outside float's range is
        // undefined.
        if (std::fabs(v) > 3.4028234663852886e38)
            return bad(QStringLiteral("out of the range of a 32-bit float"));
        *pattern = BitsOf(float(v));
        return true;
    }
    const double rounded = std::nearbyint(v);
    const bool scaled = view.scale != 1 || view.offset != 0;
    // A scaled value may fall between two raw steps and is rounded: with scale 0.1, 50.04 becomes
    // 500.4 and is written as 500. Without a scale a fraction is refused instead, so 1.5 is an
    // error.
    if (!scaled && rounded != v)
        return bad(QStringLiteral("%1 takes whole numbers").arg(ValueTypeName(type)));
    // The i16 range is the starting point, and the other whole-number types replace it.
    double low = -32768, high = 32767;
    if (type == ValueType::U16)
        low = 0, high = 65535;
    if (type == ValueType::I32)
        low = -2147483648.0, high = 2147483647.0;
    if (type == ValueType::U32)
        low = 0, high = 4294967295.0;
    // The rounded value is compared, so one just past the end that rounds back into the range is
    // still accepted.
    if (rounded < low || rounded > high) {
        if (!scaled)
            return bad(QStringLiteral("out of range %1..%2 for %3")
                           .arg(qint64(low))
                           .arg(qint64(high))
                           .arg(ValueTypeName(type)));
        // In the units the value was written in: the PLC's range through scale and offset.
        QString from = Scaled(low, view), to = Scaled(high, view);
        if (view.scale < 0)
            std::swap(from, to);
        return bad(QStringLiteral("out of range %1..%2 (%3 with scale %4, offset %5)")
                       .arg(from, to, ValueTypeName(type), QString::number(view.scale, 'g', 12),
                            QString::number(view.offset, 'g', 12)));
    }
    *pattern = uint32_t(uint64_t(int64_t(rounded)) & mask);
    return true;
}

// "D101=70000: out of range ...": the value's own address (or the tag) before its error; the
// value starts at element `element` of the item. Returns false.
bool NameWritten(const Item &item, int element, QString *error)
{
    // Expects the reason in *error and puts the name before it. For D500:3 a failure at element 1
    // is reported as D501=..., while a tag or a single element goes by the item's name.
    const VarAddress &a = item.address;
    const QString name = !item.view.tag.isEmpty() || a.count == 1
                             ? ItemName(item)
                             : ElementName(a.areaType, a.index + element);
    *error = name + QLatin1Char('=') + *error;
    return false;
}

// The type an untyped write is shown in: the form it was written in.
ValueType InferredType(const Item &item, const QList<int64_t> &values, const QStringList &texts)
{
    // One value written with 0x is enough to show the whole write in hex.
    for (const QString &t : texts) {
        if (t.trimmed().startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
            return ValueType::Hex;
    }
    const bool counter = IsCounter32(item.address.areaType);
    for (const int64_t v : values) {
        // Unsigned is chosen only if some value needs it, so 40000 reads back as 40000 and not as
        // -25536.
        if (v > (counter ? 2147483647LL : 32767LL))
            return counter ? ValueType::U32 : ValueType::U16;
    }
    return counter ? ValueType::I32 : ValueType::I16;
}

// D500:2:any: the two registers of one pair, read as 16-bit registers and shown in every view.
bool ParseAnyView(Item item, const QString &count, Item *out, QString *error)
{
    const QString &text = item.address.text;
    const int32_t area = item.address.areaType;
    // A 32-bit counter already holds its value in one element and a bit has no second half, so
    // neither can be viewed as a pair.
    if (IsBits(area) || IsCounter32(area) || item.view.bit >= 0) {
        *error = QStringLiteral("%1: :any shows a pair of 16-bit registers (D, TV, CV0-CV199)")
                     .arg(text);
        return false;
    }
    if (count != QLatin1String("2")) {
        *error = QStringLiteral("%1: :any shows one register pair (ADDR:2:any)").arg(text);
        return false;
    }
    item.countGiven = true;
    // The type is still the default here, so the two values are two registers.
    if (!ResizeItem(&item, 2, error))
        return false;
    item.view.allViews = true;
    *out = item;
    return true;
}

}  // namespace

bool ValueTypeFromName(const QString &name, ValueType *type)
{
    // The spellings accepted in an address and in the type column, compared without case. On an
    // unknown name *type is not written.
    static const struct {
        const char *name;
        ValueType type;
    } kTypes[] = {{"i16", ValueType::I16}, {"u16", ValueType::U16}, {"hex", ValueType::Hex},
                  {"bin", ValueType::Bin}, {"i32", ValueType::I32}, {"u32", ValueType::U32},
                  {"f32", ValueType::F32}};
    for (const auto &t : kTypes) {
        if (name.compare(QLatin1String(t.name), Qt::CaseInsensitive) == 0) {
            *type = t.type;
            return true;
        }
    }
    return false;
}

QString ValueTypeName(ValueType type)
{
    switch (type) {
    case ValueType::Default: return QString();
    case ValueType::I16: return QStringLiteral("i16");
    case ValueType::U16: return QStringLiteral("u16");
    case ValueType::Hex: return QStringLiteral("hex");
    case ValueType::Bin: return QStringLiteral("bin");
    case ValueType::I32: return QStringLiteral("i32");
    case ValueType::U32: return QStringLiteral("u32");
    case ValueType::F32: return QStringLiteral("f32");
    }
    return QString();
}

// The type a value is shown in when none was chosen: signed, at the width of the area.
ValueType EffectiveType(const Item &item)
{
    if (item.view.type != ValueType::Default)
        return item.view.type;
    return IsCounter32(item.address.areaType) ? ValueType::I32 : ValueType::I16;
}

// Tells whether two neighbouring raw values still show as different numbers after scale and
// offset. It compares the size of one raw step, which is the scale, with the largest number the
// type can produce.
bool ScaleKeepsRaw(ValueType type, const ValueView &view)
{
    // Values are shown with 12 significant digits: a step of one must reach the 11th.
    const double kResolution = 1e-11;
    double largest = 32768;
    switch (type) {
    case ValueType::U16: largest = 65535; break;
    case ValueType::I32:
    case ValueType::Default: largest = 2147483648.0; break;
    case ValueType::U32: largest = 4294967295.0; break;
    case ValueType::F32: largest = 3.4028234663852886e38; break;
    case ValueType::I16:
    case ValueType::Hex:
    case ValueType::Bin: break;
    }
    const double scale = std::fabs(view.scale), offset = std::fabs(view.offset);
    // A huge scale times the largest value can exceed even a double and would show as no number.
    if (!std::isfinite(scale * largest + offset))
        return false;
    // A float's range says nothing of its steps: a change of 1.0 must show next to the offset.
    const double shown = type == ValueType::F32 ? offset : scale * largest + offset;
    // For u16 with scale 0.1 and offset 0 the largest number is 6553.5, so a step must be at least
    // 6.5535e-8, and 0.1 passes. With offset 1e12 the bound is about 10, and 0.1 fails.
    return scale >= kResolution * shown;
}

bool ResizeItem(Item *item, int values, QString *error)
{
    VarAddress &a = item->address;
    // Depends on the view's type, so the type has to be set before the item is resized.
    const int per = ElementsPerValue(*item);
    // Multiplied in 64 bits, since twice a large int would overflow. Past this test values * per
    // fits an int.
    if (values < 1 || int64_t(values) * per > 100000) {
        *error = QStringLiteral("%1: bad count").arg(a.text);
        return false;
    }
    // The address syntax knows each area's end; ask it with the element count.
    QString probe = ElementName(a.areaType, a.index) + QStringLiteral(":%1").arg(values * per);
    VarAddress checked;
    QString why;
    // The parsed result is thrown away; what counts is whether the address with that count is
    // accepted. The item is changed only after this, so a failure leaves it as it was.
    if (!ParseAddress(probe, true, &checked, &why)) {
        *error = QStringLiteral("%1: runs past the end of the area%2")
                     .arg(a.text, per == 2 ? QStringLiteral(" (a 32-bit value takes two registers)")
                                           : QString());
        return false;
    }
    // Three i32 values at D500 give a count of 6 registers and 3 values.
    a.count = values * per;
    item->view.values = values;
    return true;
}

bool SetItemType(Item *item, ValueType type, QString *error)
{
    const VarAddress &a = item->address;
    // No type chosen leaves the item alone, which also holds for bits.
    if (type == ValueType::Default)
        return true;
    if (IsBits(a.areaType)) {
        *error = QStringLiteral("%1: bits take no type").arg(a.text);
        return false;
    }
    if (item->view.bit >= 0) {
        *error = QStringLiteral("%1: a bit view takes no type").arg(a.text);
        return false;
    }
    // The 16-bit types would cut a counter's value in half, and its bits are an integer, not a
    // float.
    if (IsCounter32(a.areaType) && type != ValueType::I32 && type != ValueType::U32
        && type != ValueType::Hex && type != ValueType::Bin) {
        *error = QStringLiteral("%1: a 32-bit counter takes i32, u32, hex or bin").arg(a.text);
        return false;
    }
    // Set first because ResizeItem reads it. If the resize fails the new type stays in place, so
    // the item is not to be used after an error.
    item->view.type = type;
    return ResizeItem(item, item->view.values, error);
}

bool ParseItem(const QString &text, bool stationAllowed, Item *out, QString *error)
{
    // The groups are address, bit, count, type and station. D500:2:f32@1 splits into D500, no bit,
    // 2, f32 and @1; in D500:f32 the count stays empty because it takes digits only.
    static const QRegularExpression pattern(QStringLiteral(
        "^([A-Za-z]+[0-9]+)(?:\\.([0-9]+))?(?::([0-9]+))?(?::([A-Za-z][A-Za-z0-9]*))?(@[0-9]+)?$"));
    const QString trimmed = text.trimmed();
    const QRegularExpressionMatch m = pattern.match(trimmed);
    // The plain address syntax gives the best message for anything it does not take.
    Item item;
    // If the text fits neither syntax, this call fails, the one below fails in the same way, and
    // its message is the one returned.
    if (!m.hasMatch() && ParseAddress(trimmed, stationAllowed, &item.address, error)) {
        *error = QStringLiteral("%1: not an address").arg(trimmed);
        return false;
    }
    // The station is put back behind the bare address, so D500:4:f32@2 is parsed as D500@2.
    if (!ParseAddress(m.hasMatch() ? m.captured(1) + m.captured(5) : trimmed, stationAllowed,
                      &item.address, error))
        return false;
    // Messages quote the text as it was typed, not the shortened form that was parsed.
    item.address.text = trimmed;
    const int32_t area = item.address.areaType;
    if (m.capturedLength(2) > 0) {
        bool ok = false;
        const int bit = m.captured(2).toInt(&ok);
        if (IsBits(area) || IsCounter32(area)) {
            *error = QStringLiteral("%1: bit views are of 16-bit registers (D, TV, CV0-CV199)")
                         .arg(trimmed);
            return false;
        }
        // toInt fails on a number too long for an int, which is refused like a bit above 15.
        if (!ok || bit > 15) {
            *error = QStringLiteral("%1: a register has bits 0-15").arg(trimmed);
            return false;
        }
        if (m.capturedLength(3) > 0) {
            *error = QStringLiteral("%1: a bit view takes no count").arg(trimmed);
            return false;
        }
        // Set before the type is looked at: SetItemType and ParseAnyView refuse an item with a
        // bit, which is how D500.3:u16 and D500.3:any are turned away.
        item.view.bit = bit;
    }
    // Handled before the type names, which do not include it. D500:any means the same as
    // D500:2:any.
    if (m.captured(4).compare(QLatin1String("any"), Qt::CaseInsensitive) == 0)
        return ParseAnyView(item, m.capturedLength(3) > 0 ? m.captured(3) : QStringLiteral("2"),
                            out, error);
    if (m.capturedLength(4) > 0) {
        ValueType type;
        if (!ValueTypeFromName(m.captured(4), &type)) {
            *error = QStringLiteral("%1: unknown type '%2' (u16, i16, hex, bin, i32, u32, f32, "
                                    "any)")
                         .arg(trimmed, m.captured(4));
            return false;
        }
        if (!SetItemType(&item, type, error))
            return false;
    }
    // The count is applied after the type because its meaning depends on it: D500:3:i32 is three
    // values in six registers.
    int values = 1;
    if (m.capturedLength(3) > 0) {
        bool ok = false;
        values = m.captured(3).toInt(&ok);
        item.countGiven = true;
        if (!ok || values < 1) {
            *error = QStringLiteral("%1: the count must be at least 1").arg(trimmed);
            return false;
        }
    }
    if (!ResizeItem(&item, values, error))
        return false;
    *out = item;
    return true;
}

bool HoldsPairs(const Item &item)
{
    return ElementsPerValue(item) == 2;
}

WordOrder PairOrder(const Item &item, WordOrder runOrder)
{
    // The one place where a tag's own order and the run's are weighed; reading and writing both
    // ask here.
    return item.view.ownOrder ? item.view.order : runOrder;
}

// Checks the written values and makes the raw elements for them, together with the texts that show
// what will be written. *out is filled only if the whole list is good.
bool ParseWriteValues(const Item &item, bool countGiven, const QString &valuesText,
                      WordOrder runOrder, TypedWrite *out, QString *error)
{
    const WordOrder order = PairOrder(item, runOrder);
    const VarAddress &a = item.address;
    if (a.areaType == AreaX) {
        *error = QStringLiteral("%1: X inputs cannot be written").arg(ItemName(item));
        return false;
    }
    if (item.view.bit >= 0) {
        *error = QStringLiteral("%1: bit views are read-only; write the whole register %2")
                     .arg(ItemName(item), ElementName(a.areaType, a.index));
        return false;
    }
    QStringList texts = valuesText.split(QLatin1Char(','));
    // One value for a counted item is repeated, so D500:4 with 0 clears four registers. Without a
    // count the number of values written decides the size.
    if (texts.size() == 1 && countGiven) {
        while (texts.size() < item.view.values)
            texts.append(texts.first());
    } else if (countGiven && texts.size() != item.view.values) {
        *error = QStringLiteral("%1: %2 values for a count of %3")
                     .arg(ItemName(item), QString::number(texts.size()),
                          QString::number(item.view.values));
        return false;
    }
    TypedWrite w;
    w.item = item;
    // Sized by the values given, in the item's type: two f32 values at D500 make four registers.
    // This also refuses a list that runs past the end of the area.
    if (!ResizeItem(&w.item, texts.size(), error))
        return false;
    // A scale or offset alone is enough to need the typed path, even with no type chosen, because
    // the plain syntax knows nothing of units.
    const bool untyped =
        item.view.type == ValueType::Default && item.view.scale == 1 && item.view.offset == 0;
    if (untyped || IsBits(a.areaType)) {
        // The plain syntax's ranges: bits on/off, 16-bit -32768..65535, 32-bit either sign.
        for (const QString &t : texts) {
            int64_t v = 0;
            // Earlier values are in the list already, so its size is the index of the element that
            // failed.
            if (!ParseValue(a.areaType, t, &v, error))
                return NameWritten(w.item, w.raw.values.size(), error);
            w.raw.values.append(v);
        }
        w.shownType =
            IsBits(a.areaType) ? ValueType::Default : InferredType(item, w.raw.values, texts);
    } else {
        w.shownType = EffectiveType(item);
        for (const QString &t : texts) {
            uint32_t p = 0;
            // For pairs the list grows by two at a time, so its size is the register where the
            // failing value starts.
            if (!ParseTypedValue(w.item, w.shownType, t, &p, error))
                return NameWritten(w.item, w.raw.values.size(), error);
            if (ElementsPerValue(w.item) == 2) {
                // The reverse of what Pattern does: 131073 splits into low 1 and high 2, stored in
                // the pair's order.
                const int64_t low = p & 0xFFFF, high = p >> 16;
                w.raw.values << (order == WordOrder::LowFirst ? low : high)
                             << (order == WordOrder::LowFirst ? high : low);
            } else {
                // A counter's element is signed, a register's is not: the pattern of -1 is stored
                // as -1 for the counter and as 65535 for the register.
                w.raw.values.append(int64_t(IsCounter32(a.areaType) ? int32_t(p) : int64_t(p)));
            }
        }
    }
    // Taken from the resized copy, so its count matches the elements.
    w.raw.address = w.item.address;
    // Shown from the raw elements and not from the text typed, so rounding is visible: 50.04 at
    // scale 0.1 shows as 50.
    for (const ShownValue &s : ShowValuesAs(w.item, w.shownType, w.raw.values, order))
        w.shown.append(s.text);
    *out = w;
    return true;
}

// Adds the digits straight to out, without a temporary QString for each number.
void AppendDecimal(QString &out, int64_t n)
{
    char digits[kDecimalChars];
    const int at = DecimalDigits(digits, n);
    out += QLatin1String(digits + at, kDecimalChars - at);
}

QString ItemName(const Item &item)
{
    // A tag's name stands for the whole item, count and type included. Without one the name is
    // rebuilt from the parts, as in D500.3 or D500:2:i32.
    if (!item.view.tag.isEmpty())
        return item.view.tag;
    const VarAddress &a = item.address;
    QString name = ElementName(a.areaType, a.index);
    if (item.view.allViews)
        return name + QStringLiteral(":2:any");
    if (item.view.bit >= 0)
        return name + QStringLiteral(".%1").arg(item.view.bit);
    if (item.view.values > 1)
        name += QStringLiteral(":%1").arg(item.view.values);
    if (item.view.type != ValueType::Default)
        name += QLatin1Char(':') + ValueTypeName(item.view.type);
    return name;
}

QList<ShownValue> ShowValues(const Item &item, const QList<int64_t> &elements, WordOrder order)
{
    return ShowValuesAs(item, item.view.type, elements, order);
}

namespace {

// ShowValuesAs's work, into `named` (names and texts) or, when that is null, `texts` alone.
void ShowInto(const Item &item, ValueType type, const QList<int64_t> &elements, WordOrder runOrder,
              QList<ShownValue> *named, QStringList *texts)
{
    const WordOrder order = PairOrder(item, runOrder);
    const VarAddress &a = item.address;
    const ValueView &view = item.view;
    if (view.bit >= 0) {
        // The bit is cut out of the register's 16-bit pattern: for 0x0008, bit 3 shows as 1 and
        // bit 2 as 0.
        const uint16_t word = uint16_t(uint64_t(elements.value(0)));
        const QString text = QString::number((word >> view.bit) & 1);
        if (named)
            named->append({ItemName(item), text});
        else
            texts->append(text);
        return;
    }
    // The copy lets EffectiveType answer for the type asked for. The registers per value and their
    // joining still follow the item's own type, so a caller that wants pairs must set one in the
    // view.
    Item shown = item;
    shown.view.type = type;
    const ValueType t = IsBits(a.areaType) ? ValueType::Default : EffectiveType(shown);
    const int per = ElementsPerValue(item);
    const int bits = ValueBits(item, t);
    for (int i = 0; i < view.values; ++i) {
        // A bit shows as 1 for any element other than 0.
        const QString text = IsBits(a.areaType)
                                 ? QString(QLatin1Char(elements.value(i) != 0 ? '1' : '0'))
                                 : ShowPattern(Pattern(item, elements, i, order), t, bits, view);
        if (!named) {
            texts->append(text);
            continue;
        }
        ShownValue s;
        if (!view.tag.isEmpty())
            s.name = view.values > 1 ? QStringLiteral("%1[%2]").arg(view.tag, QString::number(i))
                                     : view.tag;
        else
            s.name = ElementName(a.areaType, a.index + i * per);
        s.text = text;
        named->append(s);
    }
}

}  // namespace

QList<ShownValue> ShowValuesAs(const Item &item, ValueType type, const QList<int64_t> &elements,
                               WordOrder order)
{
    QList<ShownValue> out;
    // Exactly one of the two targets is given. ShowValueTexts passes the other, which saves
    // building names that nobody reads.
    ShowInto(item, type, elements, order, &out, nullptr);
    return out;
}

QStringList ShowValueTexts(const Item &item, const QList<int64_t> &elements, WordOrder order)
{
    QStringList out;
    ShowInto(item, item.view.type, elements, order, nullptr, &out);
    return out;
}
