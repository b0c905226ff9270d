// Initial values from a tag list's 'initial' column.
#include "tag_init.h"

#include <gtest/gtest.h>

using namespace dvpsim;

namespace {

TEST(TagInit, SetsEachTagInItsTypeScaleAndOffset)
{
    PlcModel model(QList<int>() << 1 << 2);
    // As a spreadsheet saves it: a byte order mark, CR LF, quoted commas.
    const QString text =
        QString(QChar(0xFEFF))
        + QStringLiteral("name,address,type,scale,offset,unit,description,initial\r\n"
                         "Speed,D500,u16,0.1,,rpm,\"Pump 1, speed\",120\r\n"
                         "Level,D502,f32,,,m,,3.14\r\n"
                         "Flows,D510:2:i32,,,,,,-2\r\n"
                         "Temp,D520,,0.5,-10,C,,20\r\n"
                         "Mask,D530:hex,,,,,,0xBEEF\r\n"
                         "Count,CV235,u32,,,,,4000000000\r\n"
                         "Lamps,Y16:3,,,,,,1\r\n"
                         "Other,D540@2,,,,,,7\r\n"
                         "NoStart,D550,,,,,,\r\n"
                         "Bit,D560.3,,,,,\r\n");
    QString error;
    ASSERT_TRUE(LooksLikeTagList(text));
    ASSERT_TRUE(ApplyTagListInit(model, text, QStringLiteral("plant.csv"), &error))
        << error.toStdString();
    const StationMemory &a = *model.station(1);
    const StationMemory &b = *model.station(2);
    EXPECT_EQ(a.d.at(500), 1200);
    EXPECT_EQ(a.d.at(502), 0xF5C3);  // 3.14f is 0x4048F5C3, low word first
    EXPECT_EQ(a.d.at(503), 0x4048);
    EXPECT_EQ(a.d.at(510), 0xFFFE);
    EXPECT_EQ(a.d.at(511), 0xFFFF);
    EXPECT_EQ(a.d.at(512), 0xFFFE);
    EXPECT_EQ(a.d.at(513), 0xFFFF);
    EXPECT_EQ(a.d.at(520), 60);
    EXPECT_EQ(a.d.at(530), 0xBEEF);
    EXPECT_EQ(a.cDword.at(35), 4000000000u);
    EXPECT_EQ(a.y.at(14), 1);  // Y16, Y17, Y20: octal
    EXPECT_EQ(a.y.at(16), 1);
    EXPECT_EQ(a.y.at(17), 0);
    EXPECT_EQ(a.d.at(540), 0);
    EXPECT_EQ(b.d.at(540), 7);
    EXPECT_EQ(b.d.at(500), 1200);
}

TEST(TagInit, BadInitialValuesNameFileLineAndColumn)
{
    const struct {
        const char *text;
        const char *error;
    } cases[] = {
        {"name,address,initial\nA,D100,x\n", "t.csv:2:8: initial: 'x' is not a number"},
        {"name,address,initial\nA,D100,70000\n",
         "t.csv:2:8: initial: 70000 does not fit in 16 bits"},
        {"name,address,initial\nA,M5,2\n", "t.csv:2:6: initial: a bit starts as 0 or 1"},
        {"name,address,initial\nA,D100.3,1\n",
         "t.csv:2:10: initial: no initial value for the address"},
        {"name,address,initial\nA,D100@3,1\n", "t.csv:2:10: initial: station 3 is not simulated"},
        {"name,address,initial\nA,\"D100,1\n", "t.csv:2:3: quote not closed"},
    };
    for (const auto &c : cases) {
        PlcModel model;
        QString error;
        EXPECT_FALSE(
            ApplyTagListInit(model, QString::fromLatin1(c.text), QStringLiteral("t.csv"), &error))
            << c.text;
        EXPECT_TRUE(error.startsWith(QLatin1String(c.error)))
            << c.text << "\n  got: " << error.toStdString();
    }
}

}  // namespace
