/*
 * Turns the text of device addresses and values into area, index, count and numbers, and converts
 * those numbers to and from the bytes of a transfer. ParseWrite splits its text at the equals
 * sign, gives the left side to ParseAddress and each value on the right to ParseValue, then
 * settles the count. The resulting area type drives the rest: ValueWidth sets the bytes per
 * element for EncodeValues and DecodeValues, and ElementName turns area and index back into the
 * user's notation. The parsers for addresses, values and writes fill their output only on success
 * and otherwise put the reason in error. No state is kept between calls.
 */
#include "address_syntax.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

// Device sizes of a DVP, in elements of each area.
int32_t DeviceSize(int32_t areaType)
{
    // Indexes run from 0 to size - 1. The 32-bit counters CV200 to CV255 form an area of their own
    // with 56 elements. An unknown area has size 0, so no index in it passes the range checks.
    switch (areaType) {
    case AreaX:
    case AreaY:
    case AreaTBit:
    case AreaCBit:
    case AreaTWord: return 256;
    case AreaM: return 4096;
    case AreaS: return 1024;
    case AreaD: return 10000;
    case AreaCWord: return 200;
    case AreaCDword: return 56;
    default: return 0;
    }
}

bool IsBitArea(int32_t areaType)
{
    // Relies on the driver numbering the bit areas as one unbroken run from AreaX to AreaCBit.
    return areaType >= AreaX && areaType <= AreaCBit;
}

// Decimal digits only, no sign; false when empty or too long to matter.
bool ParseDecimal(const QString &digits, int64_t *value)
{
    // Nine digits give at most 999999999, which fits in 32 bits, so the callers can narrow the
    // result to int32_t.
    if (digits.isEmpty() || digits.size() > 9)
        return false;
    bool ok = false;
    *value = digits.toLongLong(&ok, 10);
    return ok;
}

// Takes the sign first and the 0x after it, so "-0x10" is -16.
bool ParseInteger(const QString &text, int64_t *value)
{
    QString t = text;
    bool negative = false;
    if (t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('+'))) {
        negative = t.startsWith(QLatin1Char('-'));
        t = t.mid(1);
    }
    int base = 10;
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        t = t.mid(2);
    }
    // Twelve digits, even hexadecimal ones, are at most 48 bits, so neither the conversion nor the
    // negation can overflow. A lone sign or a bare "0x" is empty by now and refused.
    if (t.isEmpty() || t.size() > 12)
        return false;
    // toLongLong would itself accept a sign or spaces. This check refuses them, so "--5" fails on
    // its second minus.
    for (const QChar c : t) {
        const bool digit =
            base == 16 ? c.isDigit()
                             || (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'))
                       : c.isDigit();
        if (!digit)
            return false;
    }
    bool ok = false;
    const qlonglong v = t.toLongLong(&ok, base);
    if (!ok)
        return false;
    *value = negative ? -v : v;
    return true;
}

QString AreaPrefix(int32_t areaType)
{
    switch (areaType) {
    case AreaX: return QStringLiteral("X");
    case AreaY: return QStringLiteral("Y");
    case AreaM: return QStringLiteral("M");
    case AreaS: return QStringLiteral("S");
    case AreaTBit: return QStringLiteral("T");
    case AreaCBit: return QStringLiteral("C");
    case AreaD: return QStringLiteral("D");
    case AreaTWord: return QStringLiteral("TV");
    // Both counter areas share the prefix; the names stay distinct because DriverAddressText adds
    // 200 for the 32-bit ones.
    case AreaCWord:
    case AreaCDword: return QStringLiteral("CV");
    default: return QStringLiteral("?");
    }
}

bool CheckRange(const VarAddress &a, QString *error)
{
    // end is one past the last element: D9998:2 gives 10000 and fits, D9998:3 gives 10001 and does
    // not.
    const int64_t end = int64_t(a.index) + a.count;
    if (a.count < 1) {
        *error = QStringLiteral("%1: the count must be at least 1").arg(a.text);
        return false;
    }
    if (end > DeviceSize(a.areaType)) {
        // CV198:4 ends at 202, inside the CV numbers but past the 200 counters of 16 bits. The two
        // kinds differ in area and width, so one address cannot cover both, and the user gets a
        // message that says so.
        if (a.areaType == AreaCWord && end <= 256)
            *error = QStringLiteral("%1: crosses from the 16-bit counter values into the 32-bit "
                                    "ones at CV200; address them separately")
                         .arg(a.text);
        else
            *error = QStringLiteral("%1: runs past the last element %2")
                         .arg(a.text, ElementName(a.areaType, DeviceSize(a.areaType) - 1));
        return false;
    }
    return true;
}

}  // namespace

bool ParseAddress(const QString &text, bool stationAllowed, VarAddress *out, QString *error)
{
    // Compiled once, on the first call. The anchors refuse anything before or after the address,
    // and the groups are prefix, number, count and station.
    static const QRegularExpression pattern(
        QStringLiteral("^(TV|CV|X|Y|M|S|T|C|D)([0-9]+)(?::([0-9]+))?(?:@([0-9]+))?$"),
        QRegularExpression::CaseInsensitiveOption);
    const QString trimmed = text.trimmed();
    const QRegularExpressionMatch m = pattern.match(trimmed);
    if (!m.hasMatch()) {
        *error = QStringLiteral("%1: not an address (expected e.g. D100, X17, M1536:8, TV5, "
                                "CV235, D100:4@2)")
                     .arg(trimmed);
        return false;
    }
    VarAddress a;
    a.text = trimmed;
    const QString prefix = m.captured(1).toUpper();
    const QString number = m.captured(2);
    int64_t n = 0;
    if (prefix == QLatin1String("X") || prefix == QLatin1String("Y")) {
        // Looks for 8 and 9 first so that the user hears about octal numbering and not just of a
        // bad number.
        for (const QChar c : number) {
            if (c > QLatin1Char('7')) {
                *error =
                    QStringLiteral("%1: X and Y are numbered in octal (digits 0-7)").arg(trimmed);
                return false;
            }
        }
        bool ok = number.size() <= 9;
        // Read in base 8: X17 becomes index 15 and X377 index 255, the last one. X400 becomes 256
        // and is refused by the size check below.
        n = ok ? number.toLongLong(&ok, 8) : 0;
        if (!ok) {
            *error = QStringLiteral("%1: bad number").arg(trimmed);
            return false;
        }
        a.areaType = prefix == QLatin1String("X") ? AreaX : AreaY;
    } else {
        if (!ParseDecimal(number, &n)) {
            *error = QStringLiteral("%1: bad number").arg(trimmed);
            return false;
        }
        if (prefix == QLatin1String("M"))
            a.areaType = AreaM;
        else if (prefix == QLatin1String("S"))
            a.areaType = AreaS;
        else if (prefix == QLatin1String("T"))
            a.areaType = AreaTBit;
        else if (prefix == QLatin1String("C"))
            a.areaType = AreaCBit;
        else if (prefix == QLatin1String("D"))
            a.areaType = AreaD;
        else if (prefix == QLatin1String("TV"))
            a.areaType = AreaTWord;
        else if (n >= 200) {
            // CV is the only prefix left here. CV235 becomes element 35 of the 32-bit area; CV256
            // becomes 56 and fails the size check.
            a.areaType = AreaCDword;
            n -= 200;
        } else {
            a.areaType = AreaCWord;
        }
    }
    if (n >= DeviceSize(a.areaType)) {
        *error = QStringLiteral("%1: no such element (last is %2)")
                     .arg(trimmed, ElementName(a.areaType, DeviceSize(a.areaType) - 1));
        return false;
    }
    a.index = int32_t(n);
    // A group that took no part in the match has length 0, so without :COUNT the count stays at
    // its default of 1.
    if (m.capturedLength(3) > 0) {
        int64_t count = 0;
        // Only a coarse limit; whether the count fits the area, and whether it is at least 1, is
        // for CheckRange.
        if (!ParseDecimal(m.captured(3), &count) || count > 100000) {
            *error = QStringLiteral("%1: bad count").arg(trimmed);
            return false;
        }
        a.count = int32_t(count);
    }
    // Without @STATION the station stays -1, the default one, which differs from an explicit @0.
    if (m.capturedLength(4) > 0) {
        if (!stationAllowed) {
            *error = QStringLiteral("%1: a station (@N) needs --multi-station").arg(trimmed);
            return false;
        }
        int64_t station = 0;
        if (!ParseDecimal(m.captured(4), &station) || station > 255) {
            *error = QStringLiteral("%1: the station must be 0-255").arg(trimmed);
            return false;
        }
        a.station = int32_t(station);
    }
    if (!CheckRange(a, error))
        return false;
    *out = a;
    return true;
}

bool ParseValue(int32_t areaType, const QString &text, int64_t *value, QString *error)
{
    const QString t = text.trimmed().toLower();
    // The words count for bit areas only. For a register, "on" goes on to ParseInteger and is
    // refused as not a value.
    if (IsBitArea(areaType)) {
        if (t == QLatin1String("on") || t == QLatin1String("true")) {
            *value = 1;
            return true;
        }
        if (t == QLatin1String("off") || t == QLatin1String("false")) {
            *value = 0;
            return true;
        }
    }
    int64_t v = 0;
    if (!ParseInteger(t, &v)) {
        *error = QStringLiteral("%1: not a value").arg(text.trimmed());
        return false;
    }
    // The range covers both the signed and the unsigned reading of a word: -1 and 65535 are both
    // accepted and encode to the same two bytes. The value is returned as typed, not wrapped.
    int64_t low = -32768, high = 65535;
    if (IsBitArea(areaType)) {
        low = 0;
        high = 1;
    } else if (areaType == AreaCDword) {
        low = -2147483648LL;
        high = 4294967295LL;
    }
    if (v < low || v > high) {
        *error = QStringLiteral("%1: out of range %2..%3 for this device")
                     .arg(text.trimmed(), QString::number(low), QString::number(high));
        return false;
    }
    *value = v;
    return true;
}

bool ParseWrite(const QString &text, bool stationAllowed, WriteItem *out, QString *error)
{
    const int eq = text.indexOf(QLatin1Char('='));
    if (eq < 0) {
        *error = QStringLiteral("%1: expected ADDRESS=VALUE").arg(text.trimmed());
        return false;
    }
    WriteItem item;
    if (!ParseAddress(text.left(eq), stationAllowed, &item.address, error))
        return false;
    VarAddress &a = item.address;
    if (a.areaType == AreaX) {
        *error = QStringLiteral("%1: X inputs cannot be written").arg(a.text);
        return false;
    }
    // Empty parts are kept by split, so "D100=1,,2" or a comma at the end fails in ParseValue and
    // does not shift the values after it.
    const QStringList parts = text.mid(eq + 1).split(QLatin1Char(','));
    for (const QString &p : parts) {
        int64_t v = 0;
        if (!ParseValue(a.areaType, p, &v, error))
            return false;
        item.values.append(v);
    }
    // a.count is 1 both for "D100" and for "D100:1", so only the text tells whether a count was
    // given.
    const bool countGiven = a.text.contains(QLatin1Char(':'));
    // D100:4=0 becomes four zeros. ParseAddress has already checked this count against the area.
    if (item.values.size() == 1 && countGiven) {
        while (item.values.size() < a.count)
            item.values.append(item.values.first());
    } else if (countGiven && item.values.size() != a.count) {
        *error =
            QStringLiteral("%1: %2 values for a count of %3")
                .arg(text.trimmed(), QString::number(item.values.size()), QString::number(a.count));
        return false;
    } else {
        // Without :COUNT the number of values decides, and ParseAddress has checked the range for
        // one element only. D9999=1,2 passes there and is refused here, as 9999 + 2 is past 10000.
        a.count = item.values.size();
        if (!CheckRange(a, error))
            return false;
    }
    *out = item;
    return true;
}

// Undoes the numbering of ParseAddress: X index 15 gives "17" and 32-bit counter element 35 gives
// "235". The two must change together.
QString DriverAddressText(int32_t areaType, int32_t index)
{
    if (areaType == AreaX || areaType == AreaY)
        return QString::number(index, 8);
    if (areaType == AreaCDword)
        return QString::number(int64_t(index) + 200);
    return QString::number(index);
}

QString ElementName(int32_t areaType, int32_t index)
{
    return AreaPrefix(areaType) + DriverAddressText(areaType, index);
}

int32_t TransferCount(int32_t areaType, int32_t elements)
{
    // Three 32-bit counters are transferred as 6 units.
    return areaType == AreaCDword ? elements * 2 : elements;
}

// EncodeValues and DecodeValues pass each element through a uint32_t, so a width above 4 would not
// work there.
int ValueWidth(int32_t areaType)
{
    if (IsBitArea(areaType))
        return 1;
    return areaType == AreaCDword ? 4 : 2;
}

int64_t NormalizeValue(int32_t areaType, int64_t value)
{
    if (IsBitArea(areaType))
        return value != 0 ? 1 : 0;
    // The casts through unsigned keep the low bits and read them as signed: 65535 becomes -1 and
    // 40000 becomes -25536 in 16 bits, 4294967295 becomes -1 in 32.
    if (areaType == AreaCDword)
        return int32_t(uint32_t(uint64_t(value)));
    return int16_t(uint16_t(uint64_t(value)));
}

QByteArray EncodeValues(int32_t areaType, const QList<int64_t> &values)
{
    QByteArray bytes;
    const int width = ValueWidth(areaType);
    for (const int64_t v : values) {
        if (width == 1) {
            bytes.append(char(v != 0 ? 1 : 0));
            continue;
        }
        // The low byte goes first: 4660 (0x1234) in a register becomes 34 12, and -2 in a 32-bit
        // counter becomes FE FF FF FF.
        const uint32_t u = uint32_t(uint64_t(v));
        for (int i = 0; i < width; ++i)
            bytes.append(char((u >> (8 * i)) & 0xFF));
    }
    return bytes;
}

QList<int64_t> DecodeValues(int32_t areaType, const QByteArray &bytes, int elements)
{
    QList<int64_t> values;
    const int width = ValueWidth(areaType);
    for (int i = 0; i < elements; ++i) {
        uint32_t u = 0;
        for (int b = 0; b < width; ++b) {
            const int at = i * width + b;
            // Bytes past the end read as 0, so the list has an entry for each requested element
            // even when the data is short: 34 12 FF as two registers gives 4660 and 255. The
            // uint8_t cast stops a char of FF from being extended to a negative number.
            const uint32_t byte = at < bytes.size() ? uint8_t(bytes.at(at)) : 0;
            u |= byte << (8 * b);
        }
        if (width == 1)
            values.append(u != 0 ? 1 : 0);
        else
            values.append(NormalizeValue(areaType, u));
    }
    return values;
}
