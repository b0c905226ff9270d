#include "names/pair_views.h"

#include <gtest/gtest.h>

namespace {

// Register pairs whose meaning is known in one order: each view of both registers and of the
// pair in either order. 0x4048F5C3 is 3.14 as a float.
struct PairCase {
    uint16_t first, second;  // D500, D501 as the PLC holds them
    const char *registers[2][3];   // i16, u16, hex of D500 and D501
    const char *lowFirst[3];   // i32, u32, f32 with D500 the low word
    const char *highFirst[3];  // ... with D500 the high word
};

const PairCase kPairs[] = {
    {0xF5C3, 0x4048, {{"-2621", "62915", "0xF5C3"}, {"16456", "16456", "0x4048"}},
     {"1078523331", "1078523331", "3.14"}, {"-171753400", "4123213896", "-4.9502034e+32"}},
    {0x4048, 0xF5C3, {{"16456", "16456", "0x4048"}, {"-2621", "62915", "0xF5C3"}},
     {"-171753400", "4123213896", "-4.9502034e+32"}, {"1078523331", "1078523331", "3.14"}},
    {0xFFFF, 0xFFFF, {{"-1", "65535", "0xFFFF"}, {"-1", "65535", "0xFFFF"}},
     {"-1", "4294967295", "nan"}, {"-1", "4294967295", "nan"}},
    {0x0001, 0x0000, {{"1", "1", "0x0001"}, {"0", "0", "0x0000"}},
     {"1", "1", "1.4013e-45"}, {"65536", "65536", "9.18355e-41"}},
    {0x0000, 0x8000, {{"0", "0", "0x0000"}, {"-32768", "32768", "0x8000"}},
     {"-2147483648", "2147483648", "-0"}, {"32768", "32768", "4.59177e-41"}},
};

TEST(PairViews, EveryTypeInBothWordOrders)
{
    for (const PairCase &c : kPairs) {
        Item item;
        QString error;
        ASSERT_TRUE(ParseItem(QStringLiteral("D500:2:any"), false, &item, &error))
            << error.toStdString();
        EXPECT_TRUE(item.view.allViews);
        EXPECT_EQ(item.address.count, 2);
        EXPECT_EQ(ItemName(item), QStringLiteral("D500:2:any"));
        const PairViews v = ShowPairViews(item, {int16_t(c.first), int16_t(c.second)});
        ASSERT_EQ(v.registers.size(), 2);
        ASSERT_EQ(v.pair.size(), 3);
        const std::string what = QString::number(c.first, 16).toStdString() + " "
                                 + QString::number(c.second, 16).toStdString();
        for (int r = 0; r < 2; ++r) {
            const RegisterViews &got = v.registers.at(r);
            EXPECT_EQ(got.name, r == 0 ? QStringLiteral("D500") : QStringLiteral("D501"));
            EXPECT_EQ(QStringList({got.i16, got.u16, got.hex}),
                      QStringList({c.registers[r][0], c.registers[r][1], c.registers[r][2]}))
                << what;
        }
        const ValueType types[] = {ValueType::I32, ValueType::U32, ValueType::F32};
        for (int t = 0; t < 3; ++t) {
            EXPECT_EQ(v.pair.at(t).type, types[t]);
            EXPECT_EQ(v.pair.at(t).lowFirst, QLatin1String(c.lowFirst[t])) << what << " " << t;
            EXPECT_EQ(v.pair.at(t).highFirst, QLatin1String(c.highFirst[t])) << what << " " << t;
        }
    }
}

TEST(PairViews, AViewReadsTheSameAsTheTypedAddressItNames)
{
    // What the table shows for f32 low-first is what D500:f32 shows: the view saved as a tag.
    const QList<int64_t> elements = {int16_t(0xF5C3), 0x4048};
    Item any, typed;
    QString error;
    ASSERT_TRUE(ParseItem(QStringLiteral("D500:any"), false, &any, &error));
    ASSERT_TRUE(ParseItem(QStringLiteral("D500:f32"), false, &typed, &error));
    const PairViews v = ShowPairViews(any, elements);
    EXPECT_EQ(v.pair.at(2).lowFirst, ShowValues(typed, elements, WordOrder::LowFirst).at(0).text);
    EXPECT_EQ(v.pair.at(2).highFirst,
              ShowValues(typed, elements, WordOrder::HighFirst).at(0).text);
}

TEST(PairViews, WordOrderNamesReadBack)
{
    for (const WordOrder o : {WordOrder::LowFirst, WordOrder::HighFirst}) {
        WordOrder back = o == WordOrder::LowFirst ? WordOrder::HighFirst : WordOrder::LowFirst;
        ASSERT_TRUE(WordOrderFromName(WordOrderName(o).toUpper(), &back));
        EXPECT_EQ(back, o);
    }
    WordOrder order;
    EXPECT_FALSE(WordOrderFromName(QStringLiteral("big-endian"), &order));
}

}  // namespace
