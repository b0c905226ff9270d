#include "lists/address_conversion.h"

#include "protocol/area_table.h"

#include <QStringList>

namespace dvp {

namespace {

// A number in `base`, or no value for an empty text or one that is not a number in that base
// (out of the int range included): a typo must never address element 0 of the area.
bool ReadNumber(const QString &text, int base, int64_t &value)
{
    // Plain digits, as every address of a read list is, without QString's general parse (which
    // takes signs and blanks too, and is looked at below): nine digits cannot overflow.
    const int n = text.size();
    if (base <= 10 && n > 0 && n <= 9) {
        const QChar *c = text.constData();
        int64_t v = 0;
        int i = 0;
        for (; i < n && c[i] >= QLatin1Char('0') && c[i].unicode() < '0' + base; ++i)
            v = v * base + (c[i].unicode() - '0');
        if (i == n) {
            value = v;
            return true;
        }
    }
    bool ok = false;
    value = text.toInt(&ok, base);
    return ok;
}

int32_t Decimal(const QString &text)
{
    int64_t v = 0;
    return ReadNumber(text, 10, v) ? int32_t(v) : -1;
}

bool IsOctal(int32_t areaType)
{
    const Area *a = FindArea(areaType);
    return a && a->octal;
}

// A decimal device number, counted from the area's first number (the 32-bit counters from
// C200); a number below it names no element.
int32_t DeviceNumber(int32_t areaType, const QString &text)
{
    const Area *a = FindArea(areaType);
    const int64_t first = a ? a->firstNumber : 0;
    if (first == 0)
        return Decimal(text);
    int64_t v = 0;
    return ReadNumber(text, 10, v) && v >= first ? int32_t(v - first) : -1;
}

}  // namespace

int32_t AddressTextToIndex(int32_t areaType, const QString &text)
{
    if (IsOctal(areaType)) {
        // X17 is element 15.
        int64_t v = 0;
        return ReadNumber(text, 8, v) ? int32_t(v) : -1;
    }
    return DeviceNumber(areaType, text);
}

int32_t PlcAddressChange(int32_t areaType, const QString &text)
{
    if (IsOctal(areaType)) {
        if (!text.contains(QLatin1Char('.')))
            return -1;
        const QStringList parts = text.split(QLatin1Char('.'));
        // group.bit; an empty part reads as 0 (".5" is 5, "10." is 80), the bit is not limited
        // to 0..7 ("1.9" is 17), further parts are ignored.
        int64_t group = 0, bit = 0;
        if (!parts[0].isEmpty() && !ReadNumber(parts[0], 10, group))
            return -1;
        if (!parts[1].isEmpty() && !ReadNumber(parts[1], 10, bit))
            return -1;
        const int64_t index = group * 8 + bit;
        return index < INT32_MIN || index > INT32_MAX ? -1 : int32_t(index);
    }
    return DeviceNumber(areaType, text);
}

}  // namespace dvp
