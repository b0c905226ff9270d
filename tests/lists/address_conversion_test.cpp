#include "dvpdriver.h"
#include "lists/address_conversion.h"

#include <gtest/gtest.h>

using namespace dvp;

namespace {

struct Case {
    int32_t area;
    const char *text;
    int32_t index;
};

// Device numbers as AddListOnceReadVar, the rebuild and the register exports take them.
const Case kDeviceNumbers[] = {
    {AreaX, "17", 15},  // octal
    {AreaX, "20", 16},
    {AreaY, "377", 255},
    {AreaX, "010", 8},
    {AreaY, "0", 0},
    {AreaX, "18", -1},  // 8 is no octal digit: a typo, not element 0
    {AreaX, "9", -1},
    {AreaX, "", -1},
    {AreaX, "-5", -5},  // negative: callers refuse it
    {AreaM, "100", 100},
    {AreaS, "010", 10},  // decimal areas ignore a leading zero
    {AreaD, "4096", 4096},
    {AreaD, "2147483647", 2147483647},
    {AreaD, "2147483648", -1},  // out of the int range
    {AreaD, "99999999999", -1},
    {AreaD, "999999999", 999999999},  // the longest plain digits read at once
    {AreaD, "1000000000", 1000000000},
    {AreaD, " 12", 12},  // blanks and a sign: read as before
    {AreaD, "+7", 7},
    {AreaX, "777777777", 134217727},
    {AreaX, "7777777778", -1},
    {AreaD, "-5", -5},
    {AreaM, "abc", -1},
    {AreaM, "M100", -1},
    {AreaD, "12a", -1},
    {AreaD, "0x10", -1},
    {AreaD, "", -1},
    {AreaTBit, "255", 255},
    {AreaCWord, "199", 199},
    {AreaCDword, "200", 0},  // C200 is element 0
    {AreaCDword, "255", 55},
    {AreaCDword, "199", -1},
    {AreaCDword, "0", -1},
    {AreaCDword, "abc", -1},
    {AreaCDword, "", -1},
    {AreaCDword, "2147483647", 2147483447},
    {-1, "17", 17},  // codes without an area read base 10
    {10, "17", 17},
    {10, "x", -1},
};

TEST(AddressTextToIndex, DeviceNumbers)
{
    for (const Case &c : kDeviceNumbers)
        EXPECT_EQ(AddressTextToIndex(c.area, QString::fromLatin1(c.text)), c.index)
            << "area " << c.area << " text \"" << c.text << "\"";
}

// The export: X and Y in group.bit form, everything else as above.
const Case kExportForms[] = {
    {AreaX, "1.7", 15},
    {AreaY, "0.0", 0},
    {AreaX, "31.7", 255},
    {AreaY, "17", -1},  // no point
    {AreaX, "", -1},
    {AreaY, "10.", 80},  // empty bit part reads 0
    {AreaX, ".5", 5},    // empty group part reads 0
    {AreaX, ".", 0},
    {AreaX, "1.9", 17},  // the bit is not limited to 0..7
    {AreaX, "2.1", 17},
    {AreaX, "1.2.3", 10},  // further parts ignored
    {AreaX, "1..2", 8},
    {AreaX, "a.1", -1},  // a part that is not a number
    {AreaX, "1.b", -1},
    {AreaY, "1.7x", -1},
    {AreaX, "1.-5", 3},  // numbers, so group * 8 + bit
    {AreaX, "-1.0", -8},
    {AreaX, "268435455.7", 2147483647},
    {AreaX, "268435456.0", -1},  // past the int range
    {AreaX, "99999999999.0", -1},
    {AreaD, "4096", 4096},
    {AreaD, "1.5", -1},
    {AreaM, "abc", -1},
    {AreaCDword, "255", 55},
    {AreaCDword, "199", -1},
    {AreaS, "17", 17},
    {-3, "17", 17},
    {12, "17", 17},
};

TEST(PLCAddressChangeIntef, GroupAndBitForms)
{
    for (const Case &c : kExportForms)
        EXPECT_EQ(PLCAddressChangeIntef(c.area, QString::fromLatin1(c.text)), c.index)
            << "area " << c.area << " text \"" << c.text << "\"";
}

}  // namespace
