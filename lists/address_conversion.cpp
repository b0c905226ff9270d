#include "lists/address_conversion.h"

#include "core/dvpdriver.h"

#include <QStringList>

namespace {

// -1 for an empty text or one that is not a number in `base` (a typo must not address
// element 0 of the area).
int64_t ReadNumber(const QString &text, int base)
{
    bool ok = false;
    const int v = text.toInt(&ok, base);
    return ok ? v : -1;
}

int32_t Cdword(const QString &text)
{
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    return ok && v >= 200 ? v - 200 : -1;
}

} // namespace

int32_t AddressTextToIndex(int32_t areaType, const QString &text)
{
    if (areaType == AreaX || areaType == AreaY)
        return int32_t(ReadNumber(text, 8));
    if (areaType == AreaCDword)
        return Cdword(text);
    return int32_t(ReadNumber(text, 10));
}

int32_t PlcAddressChange(int32_t areaType, const QString &text)
{
    if (areaType == AreaX || areaType == AreaY) {
        if (!text.contains(QLatin1Char('.')))
            return -1;
        const QStringList parts = text.split(QLatin1Char('.'));
        // An empty group or bit reads as 0 (".5" is 5, "10." is 80).
        const int64_t group = parts[0].isEmpty() ? 0 : ReadNumber(parts[0], 10);
        const int64_t bit = parts[1].isEmpty() ? 0 : ReadNumber(parts[1], 10);
        if (group < 0 || bit < 0)
            return -1;
        const int64_t index = group * 8 + bit;
        return index > INT32_MAX ? -1 : int32_t(index);
    }
    if (areaType == AreaCDword)
        return Cdword(text);
    return int32_t(ReadNumber(text, 10));
}
