/*
 * Checks the way from typed text to device elements and back. ParseAddress turns text into area,
 * index, count and station, ParseValue checks one value against the width of its area, and
 * ParseWrite yields an address together with its values. The later tests cover element names made
 * from an index, and value bytes encoded, decoded and brought to signed form. The address tables
 * run as parameterised tests, so each row passes or fails on its own.
 */
#include "names/address_syntax.h"

#include <gtest/gtest.h>

namespace {

struct AddressCase {
    const char *text;
    // Whether an @station part is accepted: D100@2 is refused while this is false.
    bool multiStation;
    int32_t areaType;
    // Counted from 0 within the area, not the number typed: octal X17 is 15, and CV235 is 35
    // because the 32-bit counters start at CV200.
    int32_t index;
    int32_t count;
    // -1 when the text names no station; 0 is a station of its own, as in D0@0.
    int32_t station;
    const char *driverText;  // what the driver's address conversion is handed
};

// Every area with its numbering: X/Y octal, CV200+ as 32-bit counter elements from 0.
const AddressCase kGoodAddresses[] = {
    {"X0", false, AreaX, 0, 1, -1, "0"},
    {"X17", false, AreaX, 15, 1, -1, "17"},
    {"x377", false, AreaX, 255, 1, -1, "377"},
    {"Y20:8", false, AreaY, 16, 8, -1, "20"},
    {"M1535:2", false, AreaM, 1535, 2, -1, "1535"},
    {"M4095", false, AreaM, 4095, 1, -1, "4095"},
    {"S1023", false, AreaS, 1023, 1, -1, "1023"},
    {"T5", false, AreaTBit, 5, 1, -1, "5"},
    {"TV255", false, AreaTWord, 255, 1, -1, "255"},
    {"C255", false, AreaCBit, 255, 1, -1, "255"},
    {"CV199", false, AreaCWord, 199, 1, -1, "199"},
    {"CV200", false, AreaCDword, 0, 1, -1, "200"},
    {"cv235:3", false, AreaCDword, 35, 3, -1, "235"},
    {"D4095:2", false, AreaD, 4095, 2, -1, "4095"},
    {"D9999", false, AreaD, 9999, 1, -1, "9999"},
    {" D100:4@2 ", true, AreaD, 100, 4, 2, "100"},
    {"D0@0", true, AreaD, 0, 1, 0, "0"},
    {"Y7@255", true, AreaY, 7, 1, 255, "7"},
};

class GoodAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(GoodAddress, ParsesToAreaIndexCountStation)
{
    const AddressCase &c = GetParam();
    VarAddress a;
    QString error;
    ASSERT_TRUE(ParseAddress(QString::fromLatin1(c.text), c.multiStation, &a, &error))
        << c.text << ": " << error.toStdString();
    EXPECT_EQ(a.areaType, c.areaType) << c.text;
    EXPECT_EQ(a.index, c.index) << c.text;
    EXPECT_EQ(a.count, c.count) << c.text;
    EXPECT_EQ(a.station, c.station) << c.text;
    // Goes back from the index to the device's own numbering: index 255 in AreaX must give 377,
    // and index 35 in AreaCDword 235.
    EXPECT_EQ(DriverAddressText(a.areaType, a.index).toStdString(), c.driverText) << c.text;
}

// Cases print by their address text.
void PrintTo(const AddressCase &c, std::ostream *os)
{
    *os << '"' << c.text << '"';
}

INSTANTIATE_TEST_SUITE_P(EveryArea, GoodAddress, ::testing::ValuesIn(kGoodAddresses));

struct BadCase {
    const char *text;
    bool multiStation;
    const char *errorPart;  // a word the message must carry
};

// Several areas are probed one past their end, in their own numbering: X400 is octal for 256, one
// past X377. Ranges are judged by their last element: X370:9 covers 248 to 256, and D9990:11 ends
// at 10000. CV199:2 would cross from 16-bit to 32-bit counters, and one address has a single area
// and width.
const BadCase kBadAddresses[] = {
    {"X8", false, "octal"},
    {"Y19", false, "octal"},
    {"X400", false, "no such element"},
    {"X370:9", false, "runs past"},
    {"M4096", false, "no such element"},
    {"S1024", false, "no such element"},
    {"T256", false, "no such element"},
    {"C256", false, "no such element"},
    {"CV256", false, "no such element"},
    {"CV199:2", false, "32-bit"},
    {"D10000", false, "no such element"},
    {"D9990:11", false, "runs past"},
    {"D100:0", false, "at least 1"},
    {"D100@2", false, "multi-station"},
    {"D100@256", true, "0-255"},
    {"Q5", false, "not an address"},
    {"D", false, "not an address"},
    {"D-1", false, "not an address"},
    {"D1.5", false, "not an address"},
    {"D100:", false, "not an address"},
    {"D99999999999", false, "bad number"},
    {"", false, "not an address"},
};

class BadAddress : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadAddress, IsRefusedWithAReason)
{
    const BadCase &c = GetParam();
    VarAddress a;
    QString error;
    EXPECT_FALSE(ParseAddress(QString::fromLatin1(c.text), c.multiStation, &a, &error)) << c.text;
    EXPECT_TRUE(error.contains(QString::fromLatin1(c.errorPart)))
        << c.text << ": " << error.toStdString();
}

// GoogleTest finds this overload through the argument's namespace; without it a failing row would
// print as raw bytes.
void PrintTo(const BadCase &c, std::ostream *os)
{
    *os << '"' << c.text << '"';
}

INSTANTIATE_TEST_SUITE_P(Refused, BadAddress, ::testing::ValuesIn(kBadAddresses));

struct ValueCase {
    int32_t areaType;
    const char *text;
    bool ok;
    int64_t value;
};

// Widths: bits 0/1, 16-bit values signed or unsigned, 32-bit counters signed or unsigned.
const ValueCase kValues[] = {
    {AreaY, "on", true, 1},
    {AreaY, "OFF", true, 0},
    {AreaM, "1", true, 1},
    {AreaM, "true", true, 1},
    {AreaM, "2", false, 0},
    {AreaM, "-1", false, 0},
    {AreaD, "-32768", true, -32768},
    {AreaD, "65535", true, 65535},
    {AreaD, "0xFFFF", true, 65535},
    {AreaD, "0x1f", true, 31},
    {AreaD, "65536", false, 0},
    {AreaD, "-32769", false, 0},
    {AreaD, "on", false, 0},
    {AreaD, "12a", false, 0},
    {AreaD, "", false, 0},
    {AreaD, "0x", false, 0},
    {AreaTWord, "+7", true, 7},
    {AreaCDword, "-2147483648", true, -2147483648LL},
    {AreaCDword, "4294967295", true, 4294967295LL},
    {AreaCDword, "0xFFFFFFFF", true, 4294967295LL},
    {AreaCDword, "4294967296", false, 0},
    {AreaCDword, "99999999999999999999", false, 0},
};

// A 16-bit register takes -32768 to 65535, the signed and unsigned ranges together, so the limits
// are tried from both sides: 65535 passes and 65536 does not. The 32-bit counters follow the same
// pattern, while bits refuse numbers other than 0 and 1.
TEST(ParseValue, RangesFollowTheDeviceWidth)
{
    for (const ValueCase &c : kValues) {
        // No row expects -999, so a parse that reports success without setting v shows up.
        int64_t v = -999;
        QString error;
        const bool ok = ParseValue(c.areaType, QString::fromLatin1(c.text), &v, &error);
        EXPECT_EQ(ok, c.ok) << "area " << c.areaType << " '" << c.text << "'";
        if (ok && c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
        if (!ok) {
            EXPECT_FALSE(error.isEmpty()) << c.text;
        }
    }
}

TEST(ParseWrite, CountComesFromTheValuesOrFillsFromOne)
{
    // w is used for all three parses, so each must replace the values before it: 1, -2, 16 must be
    // gone when the fill gives 1, 1, 1.
    WriteItem w;
    QString error;
    ASSERT_TRUE(ParseWrite(QStringLiteral("D100=1,-2,0x10"), false, &w, &error))
        << error.toStdString();
    EXPECT_EQ(w.address.count, 3);
    EXPECT_EQ(w.values, (QList<int64_t>{1, -2, 16}));

    ASSERT_TRUE(ParseWrite(QStringLiteral("M1535:3=on"), false, &w, &error)) << error.toStdString();
    EXPECT_EQ(w.address.index, 1535);
    EXPECT_EQ(w.values, (QList<int64_t>{1, 1, 1}));

    // CV235 lands among the 32-bit counters, so -100000 fits; the same value would be out of range
    // for a D register.
    ASSERT_TRUE(ParseWrite(QStringLiteral("CV235@3=-100000"), true, &w, &error))
        << error.toStdString();
    EXPECT_EQ(w.address.areaType, AreaCDword);
    EXPECT_EQ(w.address.station, 3);
    EXPECT_EQ(w.values, (QList<int64_t>{-100000}));
}

TEST(ParseWrite, RefusesWhatCannotBeWritten)
{
    // One value may fill a count, but a longer list must match it exactly. D9999=1,2 shows that
    // the end of the area is checked with the count taken from the values.
    const char *const bad[] = {
        "X0=1",          // inputs
        "D100",          // no value
        "D100:2=1,2,3",  // count and values disagree
        "D9999=1,2",     // the values run past D9999
        "Y0=5",          // a bit takes 0/1
        "D100=",         // empty value
        "D100=1,,2",     // empty value in the list
    };
    for (const char *text : bad) {
        WriteItem w;
        QString error;
        EXPECT_FALSE(ParseWrite(QString::fromLatin1(text), false, &w, &error)) << text;
        EXPECT_FALSE(error.isEmpty()) << text;
    }
}

TEST(ElementName, UsesTheDeviceNumbering)
{
    EXPECT_EQ(ElementName(AreaX, 15).toStdString(), "X17");
    EXPECT_EQ(ElementName(AreaY, 16).toStdString(), "Y20");
    EXPECT_EQ(ElementName(AreaTBit, 5).toStdString(), "T5");
    EXPECT_EQ(ElementName(AreaTWord, 5).toStdString(), "TV5");
    EXPECT_EQ(ElementName(AreaCBit, 5).toStdString(), "C5");
    EXPECT_EQ(ElementName(AreaCWord, 5).toStdString(), "CV5");
    EXPECT_EQ(ElementName(AreaCDword, 35).toStdString(), "CV235");
}

// Value bytes as the driver's register access takes them: one byte per bit, 16-bit values low
// byte first, 32-bit counters least significant byte first; 32-bit counts are in halves.
TEST(ValueBytes, EncodeAndDecodeAtEveryWidth)
{
    // The lengths are given because several of these byte strings contain zeros: a QByteArray made
    // from the pointer alone would end at the first one.
    EXPECT_EQ(EncodeValues(AreaM, {1, 0, 1}), QByteArray("\x01\x00\x01", 3));
    EXPECT_EQ(EncodeValues(AreaD, {0x1234, -1}), QByteArray("\x34\x12\xFF\xFF", 4));
    EXPECT_EQ(EncodeValues(AreaCDword, {123456}), QByteArray("\x40\xE2\x01\x00", 4));
    EXPECT_EQ(EncodeValues(AreaCDword, {-2}), QByteArray("\xFE\xFF\xFF\xFF", 4));
    // Decoding is signed: FF FF comes back as -1, not 65535.
    EXPECT_EQ(DecodeValues(AreaD, QByteArray("\x34\x12\xFF\xFF", 4), 2),
              (QList<int64_t>{0x1234, -1}));
    EXPECT_EQ(DecodeValues(AreaCDword, QByteArray("\x40\xE2\x01\x00", 4), 1),
              (QList<int64_t>{123456}));
    EXPECT_EQ(DecodeValues(AreaCDword, QByteArray("\x00\x00\x00\x80", 4), 1),
              (QList<int64_t>{-2147483648LL}));
    EXPECT_EQ(DecodeValues(AreaY, QByteArray("\x00\x01", 2), 2), (QList<int64_t>{0, 1}));
    // Short input reads as zeros rather than past the end.
    EXPECT_EQ(DecodeValues(AreaD, QByteArray("\x05", 1), 2), (QList<int64_t>{5, 0}));
    EXPECT_EQ(TransferCount(AreaCDword, 3), 6);
    EXPECT_EQ(TransferCount(AreaD, 3), 3);
    // Gives the signed form that DecodeValues returns, so 65535 as typed and FF FF as read back
    // compare equal.
    EXPECT_EQ(NormalizeValue(AreaD, 65535), -1);
    EXPECT_EQ(NormalizeValue(AreaCDword, 4294967295LL), -1);
}

}  // namespace
