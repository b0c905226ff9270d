// Address conversions with any area code and any text: arbitrary characters (UTF-8, Latin-1,
// UTF-16), numbers of any size and sign, group.bit forms. Both functions must agree with a
// plain reading of the number wherever the text is one, and with each other off X and Y.
#include "fuzz_support.h"

#include "lists/address_conversion.h"

using namespace dvp;

using namespace fuzz;

namespace {

QString AnyText(FuzzedDataProvider &in)
{
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: {
        const std::string s = in.ConsumeRandomLengthString(40);
        return QString::fromLatin1(s.data(), int(s.size()));
    }
    case 1: {
        const std::string s = in.ConsumeRandomLengthString(80);
        return QString::fromUtf16(reinterpret_cast<const char16_t *>(s.data()), int(s.size() / 2));
    }
    default: {
        const std::string s = in.ConsumeRandomLengthString(40);
        return QString::fromUtf8(s.data(), int(s.size()));
    }
    }
}

int32_t Expected(int32_t area, int64_t n)
{
    if (n < INT32_MIN || n > INT32_MAX)
        return -1;
    if (area == AreaCDword)
        return n >= 200 ? int32_t(n - 200) : -1;
    return int32_t(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const int32_t area = in.ConsumeIntegralInRange(0, 3) == 0 ? in.ConsumeIntegral<int32_t>()
                                                              : in.ConsumeIntegralInRange(-1, 10);
    const QString text = AnyText(in);

    const int32_t a = AddressTextToIndex(area, text);
    const int32_t b = PlcAddressChange(area, text);
    FUZZ_CHECK(a == AddressTextToIndex(area, text), "AddressTextToIndex is not a function");
    if (area != AreaX && area != AreaY)
        FUZZ_CHECK(a == b, "the two conversions differ off X/Y: %d and %d", a, b);

    // A number written the way a user writes it converts to that number.
    const int64_t n =
        in.ConsumeIntegralInRange(0, 1)
            ? in.ConsumeIntegral<int32_t>()
            : in.ConsumeIntegralInRange<int64_t>(-(int64_t(1) << 40), int64_t(1) << 40);
    const int base = (area == AreaX || area == AreaY) ? 8 : 10;
    // Qt writes a negative number in base 8 as its two's complement; a user writes a sign.
    const QString number = n < 0 ? QLatin1Char('-') + QString::number(qulonglong(-n), base)
                                 : QString::number(qlonglong(n), base);
    FUZZ_CHECK(AddressTextToIndex(area, number) == Expected(area, n), "area %d text %s gives %d",
               area, qPrintable(number), AddressTextToIndex(area, number));

    if (area == AreaX || area == AreaY) {
        const int64_t group = in.ConsumeIntegralInRange<int64_t>(0, INT32_MAX);
        const int64_t bit = in.ConsumeIntegralInRange<int64_t>(0, 20);
        const QString gb = QString::number(group) + QLatin1Char('.') + QString::number(bit);
        const int64_t e = group * 8 + bit;
        FUZZ_CHECK(PlcAddressChange(area, gb) == (e > INT32_MAX ? -1 : int32_t(e)), "%s gives %d",
                   qPrintable(gb), PlcAddressChange(area, gb));
        FUZZ_CHECK(PlcAddressChange(area, number) == -1, "%s without a point gives %d",
                   qPrintable(number), PlcAddressChange(area, number));
    }
    return 0;
}
