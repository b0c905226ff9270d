/*
 * Takes item texts such as D500:2:f32 through parsing, writing and showing, and checks the
 * elements, texts and error messages that come out. ParseItem fills an Item, ParseWriteValues
 * turns value text into a TypedWrite for it, and the Show functions turn elements back into text,
 * so the Item from the first step decides how the later ones behave. Two tables drive
 * parameterized tests, kTyped for round trips and kBad for refusals, and the plain tests cover
 * pair counts, single bits, scaling and the address an error names. No device takes part: elements
 * pass through EncodeValues and DecodeValues in memory.
 */
#include "names/value_types.h"

#include <gtest/gtest.h>

namespace {

// One row serves both directions, so elements must be listed in the row's word order. 4000000000
// is 0xEE6B2800, which is {0x2800, 0xEE6B} low word first and {0xEE6B, 0x2800} high word first,
// while a 32-bit counter such as CV235 takes the whole value as one element.
struct TypedCase {
    const char *item;    // as typed on the command line
    const char *values;  // what is written
    WordOrder order;
    std::vector<int64_t> elements;  // what goes to the driver, one per element
    const char *shown;              // the written values in their type, joined by ','
};

// Written values become the driver's elements, and those elements read back show the same text.
// f32 3.14 is 0x4048F5C3; 1.5 is 0x3FC00000.
const TypedCase kTyped[] = {
    {"D500:i16", "-5", WordOrder::LowFirst, {0xFFFB}, "-5"},
    {"D500:u16", "65535", WordOrder::LowFirst, {0xFFFF}, "65535"},
    {"D500:hex", "0x1F", WordOrder::LowFirst, {0x1F}, "0x001F"},
    {"D500:hex", "beef", WordOrder::LowFirst, {0xBEEF}, "0xBEEF"},
    {"D500:bin", "0b101", WordOrder::LowFirst, {5}, "0b0000000000000101"},
    {"D500:i32", "-2", WordOrder::LowFirst, {0xFFFE, 0xFFFF}, "-2"},
    {"D500:u32", "4000000000", WordOrder::LowFirst, {0x2800, 0xEE6B}, "4000000000"},
    {"D500:u32", "4000000000", WordOrder::HighFirst, {0xEE6B, 0x2800}, "4000000000"},
    {"D500:f32", "3.14", WordOrder::LowFirst, {0xF5C3, 0x4048}, "3.14"},
    {"D500:f32", "3.14", WordOrder::HighFirst, {0x4048, 0xF5C3}, "3.14"},
    {"D500:2:f32", "1.5,-0", WordOrder::LowFirst, {0, 0x3FC0, 0, 0x8000}, "1.5,-0"},
    {"D500:3:u16", "7", WordOrder::LowFirst, {7, 7, 7}, "7,7,7"},
    {"TV5:hex", "0xFFFF", WordOrder::LowFirst, {0xFFFF}, "0xFFFF"},
    {"CV235:u32", "4294967295", WordOrder::LowFirst, {-1}, "4294967295"},
    {"CV235:hex", "0x80000000", WordOrder::LowFirst, {int32_t(0x80000000)}, "0x80000000"},
    // Without a type, the read-back is shown in the form the value was written in.
    {"D500", "0xFFFF", WordOrder::LowFirst, {65535}, "0xFFFF"},
    {"D500", "40000", WordOrder::LowFirst, {40000}, "40000"},
    {"D500", "-1", WordOrder::LowFirst, {-1}, "-1"},
    {"CV200", "3000000000", WordOrder::LowFirst, {3000000000LL}, "3000000000"},
    {"M5:2", "on", WordOrder::LowFirst, {1, 1}, "1,1"},
};

class TypedWriteRead : public ::testing::TestWithParam<TypedCase> {};

// The shown text is checked twice, once as ParseWriteValues predicts it and once from elements
// that went through the byte encoding, so a mistake in either path fails on its own.
TEST_P(TypedWriteRead, WrittenElementsReadBackAsWritten)
{
    const TypedCase &c = GetParam();
    Item item;
    QString error;
    ASSERT_TRUE(ParseItem(QString::fromLatin1(c.item), false, &item, &error))
        << error.toStdString();
    TypedWrite w;
    // countGiven tells whether the item text fixed the number of values. With D500:3:u16 the
    // single value 7 fills all three registers.
    ASSERT_TRUE(
        ParseWriteValues(item, item.countGiven, QString::fromLatin1(c.values), c.order, &w, &error))
        << error.toStdString();
    // Has to stop the test on a mismatch, because the loop below indexes both lists with the same
    // i.
    ASSERT_EQ(w.raw.values.size(), int(c.elements.size()));
    // Both sides are normalized for the area first, since the same register content can stand as a
    // signed or an unsigned int64: the CV235:u32 row writes 4294967295 and lists -1.
    for (int i = 0; i < w.raw.values.size(); ++i)
        EXPECT_EQ(NormalizeValue(item.address.areaType, w.raw.values.at(i)),
                  NormalizeValue(item.address.areaType, c.elements.at(size_t(i))))
            << "element " << i;
    EXPECT_EQ(w.shown.join(QLatin1Char(',')).toStdString(), c.shown);
    // The raw address counts elements, not values: D500:2:f32 holds two values but four registers.
    // The decoding below relies on this count.
    EXPECT_EQ(w.raw.address.count, int(c.elements.size()));

    // Through the driver's value bytes, as a read-back gets them.
    const QByteArray bytes = EncodeValues(item.address.areaType, w.raw.values);
    const QList<int64_t> back = DecodeValues(item.address.areaType, bytes, w.raw.address.count);
    QStringList shown;
    // shownType carries the form the value was written in. Without it an untyped D500 could not
    // show 0xFFFF for one row and -1 for another, as both leave the same 16 bits in the register.
    for (const ShownValue &v : ShowValuesAs(w.item, w.shownType, back, c.order))
        shown << v.text;
    EXPECT_EQ(shown.join(QLatin1Char(',')).toStdString(), c.shown);
}

// GoogleTest finds this overload through the argument's namespace and uses it to print the
// parameter; without it a failing row would appear as a dump of the struct's bytes.
void PrintTo(const TypedCase &c, std::ostream *os)
{
    *os << c.item << '=' << c.values;
}

INSTANTIATE_TEST_SUITE_P(EveryType, TypedWriteRead, ::testing::ValuesIn(kTyped));

// A count before a pair type counts values, so four f32 take eight registers, D500 to D507. Value
// i starts at 500 + 2 * i, which makes the last one D506, and its words {0, 0x4000} form
// 0x40000000, the float 2.
TEST(ValueTypes, CountsCombineWithPairTypesAndNameEachValueByItsFirstRegister)
{
    Item item;
    QString error;
    ASSERT_TRUE(ParseItem(QStringLiteral("D500:4:f32"), false, &item, &error));
    EXPECT_EQ(item.address.index, 500);
    EXPECT_EQ(item.address.count, 8);
    EXPECT_EQ(item.view.values, 4);
    const QList<ShownValue> shown =
        ShowValues(item, {0, 0x3FC0, 0, 0, 0, 0, 0, 0x4000}, WordOrder::LowFirst);
    ASSERT_EQ(shown.size(), 4);
    EXPECT_EQ(shown.at(0).name.toStdString(), "D500");
    EXPECT_EQ(shown.at(0).text.toStdString(), "1.5");
    EXPECT_EQ(shown.at(3).name.toStdString(), "D506");
    EXPECT_EQ(shown.at(3).text.toStdString(), "2");
    // The name gives back the count of values as typed, 4, not the 8 registers in address.count.
    EXPECT_EQ(ItemName(item).toStdString(), "D500:4:f32");
}

// The texts alone (what a poll's report takes each cycle) are ShowValues' texts, in every kind
// of view; the decimals are QString::number's, to the widest values.
TEST(ValueTypes, TextsAloneAreShowValuesTexts)
{
    const struct {
        const char *item;
        QList<int64_t> elements;
    } cases[] = {
        {"D500:3", {0, 0xFFFF, 0x8000}},
        {"D500:2:u16", {0xFFFF, 7}},
        {"D500:2:i32", {0, 0x8000, 0xFFFF, 0xFFFF}},
        {"D500:u32", {0xFFFF, 0xFFFF}},
        {"D500:f32", {0, 0x3FC0}},
        {"D500:hex", {0x1F}},
        {"D500.3", {0x8}},
        {"M10:4", {1, 0, 1, 1}},
        {"CV235:2", {-1, 0x7FFFFFFF}},
        {"D500:2", {}},
    };
    // The expected texts come from ShowValues itself, so this loop checks that the two functions
    // agree, not what the texts are. The last row passes no elements for a count of 2.
    for (const auto &c : cases) {
        Item item;
        QString error;
        ASSERT_TRUE(ParseItem(QString::fromLatin1(c.item), false, &item, &error)) << c.item;
        QStringList expected;
        for (const ShownValue &s : ShowValues(item, c.elements, WordOrder::LowFirst))
            expected << s.text;
        EXPECT_EQ(ShowValueTexts(item, c.elements, WordOrder::LowFirst)
                      .join(QLatin1Char(' '))
                      .toStdString(),
                  expected.join(QLatin1Char(' ')).toStdString())
            << c.item;
    }
    // 9 and 10 sit on either side of a change in digit count. INT64_MIN is the hard case, as its
    // magnitude does not fit in int64_t and a plain negation would overflow.
    for (const int64_t n :
         {int64_t(0), int64_t(-1), int64_t(9), int64_t(10), int64_t(-32768), int64_t(65535),
          int64_t(INT32_MIN), int64_t(UINT32_MAX), INT64_MIN, INT64_MAX}) {
        // The leading x shows that the digits are appended and the text already there is kept.
        QString out = QStringLiteral("x");
        AppendDecimal(out, n);
        EXPECT_EQ(out.toStdString(), "x" + QString::number(qlonglong(n)).toStdString());
    }
}

// The bit is taken from the word's two's complement form, so negative elements work too: -9 is all
// ones except bit 3 and shows 0, and -32768 has bit 15 set and shows 1.
TEST(ValueTypes, BitViewShowsOneBitOfTheWord)
{
    Item item;
    QString error;
    ASSERT_TRUE(ParseItem(QStringLiteral("D100.3"), false, &item, &error));
    EXPECT_EQ(item.address.count, 1);
    EXPECT_EQ(ShowValues(item, {0x0008}, WordOrder::LowFirst).value(0).text.toStdString(), "1");
    EXPECT_EQ(ShowValues(item, {-9}, WordOrder::LowFirst).value(0).text.toStdString(), "0");
    ASSERT_TRUE(ParseItem(QStringLiteral("D100.15"), false, &item, &error));
    EXPECT_EQ(ShowValues(item, {-32768}, WordOrder::LowFirst).value(0).text.toStdString(), "1");
    EXPECT_EQ(ShowValues(item, {-32768}, WordOrder::LowFirst).value(0).name.toStdString(),
              "D100.15");
}

// Shown = raw * scale + offset, and writing inverts it: 1234 * 0.1 - 20 = 103.4, and (50 + 20) /
// 0.1 = 700. Writing -30 would need raw -100, below what u16 holds. The limits in the message are
// the raw limits converted the same way: 0 gives -20 and 65535 gives 6533.5.
TEST(ValueTypes, ScaledValuesAreShownAndWrittenInTheirUnits)
{
    Item item;
    QString error;
    ASSERT_TRUE(ParseItem(QStringLiteral("D500:u16"), false, &item, &error));
    // The view is filled in by hand because the item text carries only address and type. With a
    // tag set, the error names the tag instead of D500.
    item.view.scale = 0.1;
    item.view.offset = -20;
    item.view.tag = QStringLiteral("Tank.Temp");
    EXPECT_EQ(ShowValues(item, {1234}, WordOrder::LowFirst).value(0).text.toStdString(), "103.4");
    TypedWrite w;
    ASSERT_TRUE(ParseWriteValues(item, true, QStringLiteral("50"), WordOrder::LowFirst, &w, &error))
        << error.toStdString();
    EXPECT_EQ(w.raw.values, QList<int64_t>() << 700);
    // Below the raw range once the offset is taken off.
    EXPECT_FALSE(
        ParseWriteValues(item, true, QStringLiteral("-30"), WordOrder::LowFirst, &w, &error));
    // Named, and the range in the tag's units, not the PLC's 0..65535.
    EXPECT_EQ(error.toStdString(),
              "Tank.Temp=-30: out of range -20..6533.5 (u16 with scale 0.1, offset -20)");
}

// Without a fixed count the values run on from the item's address, stepping by the registers each
// takes. The third f32 of D500 is therefore reported at D504, and the second u16 of D100 at D101.
TEST(ValueTypes, ARangeErrorNamesTheValuesOwnAddress)
{
    const struct {
        const char *item, *values, *error;
    } cases[] = {
        {"D100", "1,70000", "D101=70000: out of range -32768..65535 for this device"},
        {"D100", "70000", "D100=70000: out of range -32768..65535 for this device"},
        {"D500:f32", "1,2,x", "D504=x: not a number"},
        {"D100:u16", "5,-1", "D101=-1: out of range 0..65535 for u16"},
    };
    for (const auto &c : cases) {
        Item item;
        QString error;
        ASSERT_TRUE(ParseItem(QLatin1String(c.item), false, &item, &error));
        TypedWrite w;
        EXPECT_FALSE(ParseWriteValues(item, false, QLatin1String(c.values), WordOrder::LowFirst, &w,
                                      &error));
        EXPECT_EQ(error.toStdString(), c.error) << c.item << "=" << c.values;
    }
}

struct BadCase {
    const char *item;
    const char *values;  // nullptr: the item itself is refused
    const char *why;     // a word of the message
};

// Many rows sit just past a limit: 32768 for i16, 0x10000 for 16 bits, 2147483648 for i32. D9999
// is the last D register, so D9999:f32 lacks its second word, while D9998:2:i32 fits its first
// pair and runs out on the second.
const BadCase kBad[] = {
    {"D500:f64", nullptr, "unknown type"},
    {"D9999:f32", nullptr, "two registers"},
    {"D9998:2:i32", nullptr, "past the end"},
    {"M0:u16", nullptr, "bits take no type"},
    {"CV235:f32", nullptr, "32-bit counter"},
    {"CV235:i16", nullptr, "32-bit counter"},
    {"D100.16", nullptr, "bits 0-15"},
    {"M100.1", nullptr, "16-bit registers"},
    {"CV200.1", nullptr, "16-bit registers"},
    {"D100.3:2", nullptr, "no count"},
    {"D100.3:u16", nullptr, "no type"},
    {"D100:0", nullptr, "at least 1"},
    {"D100:3@2", nullptr, "--multi-station"},
    {"D100.3", "1", "read-only"},
    {"D100:i16", "32768", "out of range"},
    {"D100:u16", "-1", "out of range"},
    {"D100:u16", "1.5", "whole numbers"},
    {"D100:hex", "0x10000", "16 bits"},
    {"D100:bin", "102", "binary"},
    {"CV200:hex", "0x100000000", "32 bits"},
    {"D100:f32", "1e39", "32-bit float"},
    {"D100:f32", "nan", "not a number"},
    {"D100:i32", "2147483648", "out of range"},
    {"D100:2:u16", "1,2,3", "3 values for a count of 2"},
    {"X0", "1", "cannot be written"},
    {"D500:4:any", nullptr, "one register pair"},
    {"D500:1:any", nullptr, "one register pair"},
    {"M0:any", nullptr, "16-bit registers"},
    {"CV200:any", nullptr, "16-bit registers"},
    {"D100.3:any", nullptr, "16-bit registers"},
    {"D9999:any", nullptr, "past the end"},
};

class BadTyped : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadTyped, IsRefusedWithItsReason)
{
    const BadCase &c = GetParam();
    Item item;
    QString error;
    const bool parsed = ParseItem(QString::fromLatin1(c.item), false, &item, &error);
    if (!c.values) {
        EXPECT_FALSE(parsed);
    } else {
        // The item must parse here, so that a row meant to test writing, such as X0 or the
        // read-only D100.3, cannot pass through a refusal of the item itself.
        ASSERT_TRUE(parsed) << error.toStdString();
        TypedWrite w;
        EXPECT_FALSE(ParseWriteValues(item, item.countGiven, QString::fromLatin1(c.values),
                                      WordOrder::LowFirst, &w, &error));
    }
    // Both branches leave their message in error. Only a part of it is matched, so the rest of the
    // wording may change without touching the table.
    EXPECT_NE(error.indexOf(QLatin1String(c.why)), -1) << error.toStdString();
}

// Streaming a null char pointer is undefined, so rows without values print the item alone.
void PrintTo(const BadCase &c, std::ostream *os)
{
    *os << c.item << (c.values ? "=" : "") << (c.values ? c.values : "");
}

INSTANTIATE_TEST_SUITE_P(Refusals, BadTyped, ::testing::ValuesIn(kBad));

}  // namespace
