// Initial values from a tag list's 'initial' column.
#include "tag_init.h"

#include <gtest/gtest.h>

using namespace dvpsim;

namespace {

// The initial column holds the scaled value, so the register gets (initial - offset) / scale. A
// tag with no station suffix starts in both stations, one with a suffix only in its own, and the
// initial cell may be empty.
TEST(TagInit, SetsEachTagInItsTypeScaleAndOffset)
{
    // Two stations, so that a tag for both (D500) can be told from a tag for one (D540@2).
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
    // D510:2:i32 is two values, not two registers: -2 is 0xFFFFFFFE and goes in twice, low word
    // first, filling D510 to D513.
    EXPECT_EQ(a.d.at(510), 0xFFFE);
    EXPECT_EQ(a.d.at(511), 0xFFFF);
    EXPECT_EQ(a.d.at(512), 0xFFFE);
    EXPECT_EQ(a.d.at(513), 0xFFFF);
    // (20 - -10) / 0.5 = 60: the offset comes off before the division. Dividing first would give
    // 20 / 0.5 + 10 = 50.
    EXPECT_EQ(a.d.at(520), 60);
    EXPECT_EQ(a.d.at(530), 0xBEEF);
    // The 32-bit counters are indexed from C200, so CV235 is entry 35. The value is above
    // 2147483647, the largest int32, so a signed conversion could not hold it.
    EXPECT_EQ(a.cDword.at(35), 4000000000u);
    // Octal 16 is 14, so the three lamps are entries 14, 15 and 16, and entry 17 shows that the
    // count stops there.
    EXPECT_EQ(a.y.at(14), 1);  // Y16, Y17, Y20: octal
    EXPECT_EQ(a.y.at(16), 1);
    EXPECT_EQ(a.y.at(17), 0);
    EXPECT_EQ(a.d.at(540), 0);
    EXPECT_EQ(b.d.at(540), 7);
    EXPECT_EQ(b.d.at(500), 1200);
}

// A pair with its own word order starts in it; an empty order is the DVP's, low word first.
TEST(TagInit, APairStartsInItsTagsWordOrder)
{
    PlcModel model;
    // The order column is matched without regard to case. Hi covers two f32 pairs, D500 to D503;
    // Lo takes D504 and D505, Run D506 and D507.
    const QString text = QStringLiteral("name,address,type,order,initial\n"
                                        "Hi,D500:2,f32,High-First,3.14\n"
                                        "Lo,D504,i32,low-first,-2\n"
                                        "Run,D506,u32,,65536\n");
    QString error;
    ASSERT_TRUE(ApplyTagListInit(model, text, QStringLiteral("t.csv"), &error))
        << error.toStdString();
    const StationMemory &a = *model.station(1);
    // Hi is 0x4048F5C3, high word first, twice; Lo is 0xFFFFFFFE, low word first; Run is
    // 0x00010000, so its low word 0 comes before the 1.
    const QList<int> want = {0x4048, 0xF5C3, 0x4048, 0xF5C3, 0xFFFE, 0xFFFF, 0, 1};
    QList<int> got;
    for (int i = 500; i < 508; ++i)
        got.append(a.d.at(i));
    EXPECT_EQ(got, want);
}

TEST(TagInit, BadInitialValuesNameFileLineAndColumn)
{
    // 70000 is above 65535, the most 16 bits hold. D100.3 is refused for having a start value at
    // all: the first test loads D560.3 with that cell empty.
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
        // Only the start of the message is compared, so text after the listed part can change
        // without failing here.
        EXPECT_TRUE(error.startsWith(QLatin1String(c.error)))
            << c.text << "\n  got: " << error.toStdString();
    }
}

// Every row is held to dvphost's rules and words, rows without a start value too, so that a
// list dvpsim starts from is one dvphost takes.
TEST(TagInit, ListsDvphostRefusesAreRefusedInItsWords)
{
    // Quoting errors point at the exact character: the quote in D"1" is at column 4, the x after
    // the closed "A" at 5, past the space. Other errors point at the start of the cell, so a
    // control character after ok still gives 2:1, and one in a quoted unit gives the column of the
    // opening quote, 6.
    const struct {
        const char *text;
        const char *error;
    } cases[] = {
        {"name,address\nA,D10000\n", "t.csv:2:3: address: D10000: no such element (last is D9999)"},
        {"name,address\nA,D1\nB,D2\nA,D3\n", "t.csv:4:1: tag A already named on line 2"},
        {"name,address,colour\nA,D1,red\n",
         "t.csv:1:14: unknown column 'colour' (name, address, type, order, scale, offset, unit, "
         "description, initial)"},
        {"name,address,Name\n", "t.csv:1:14: column 'name' twice"},
        {"name,address\nA,D1,5\n", "t.csv:2:6: more fields than the header has columns"},
        {"name,address\nPump 1,D1\n",
         "t.csv:2:1: bad tag name 'Pump 1' (no spaces, '=', ',', '@' or '%')"},
        {"name,address\n,D1\n", "t.csv:2:1: bad tag name '' (no spaces, '=', ',', '@' or '%')"},
        {"name,address\nA%1,D1\n",
         "t.csv:2:1: bad tag name 'A%1' (no spaces, '=', ',', '@' or '%')"},
        {"name,address\nA,X8\n",
         "t.csv:2:3: address: X8: X and Y are numbered in octal (digits 0-7)"},
        {"name,address\nA,Q5\n",
         "t.csv:2:3: address: Q5: not an address (expected e.g. D100, X17, M1536:8, TV5, CV235, "
         "D100:4@2)"},
        {"name,address\nA,CV198:4\n", "t.csv:2:3: address: CV198:4: runs past the end of the area"},
        {"name,address\nA,D9999:f32\n",
         "t.csv:2:3: address: D9999:f32: runs past the end of the area (a 32-bit value takes two "
         "registers)"},
        {"name,address\nA,D1@256\n", "t.csv:2:3: address: D1@256: the station must be 0-255"},
        {"name,address\nA,D1.16\n", "t.csv:2:3: address: D1.16: a register has bits 0-15"},
        {"name,address\nA,M1.2\n",
         "t.csv:2:3: address: M1.2: bit views are of 16-bit registers (D, TV, CV0-CV199)"},
        {"name,address\nA,D1:0\n", "t.csv:2:3: address: D1:0: the count must be at least 1"},
        {"name,address\nA,D1:f64\n",
         "t.csv:2:3: address: D1:f64: unknown type 'f64' (u16, i16, hex, bin, i32, u32, f32)"},
        {"name,address,type\nA,M1,u16\n", "t.csv:2:6: type: M1: bits take no type"},
        {"name,address,type\nA,D1:f32,i32\n",
         "t.csv:2:10: type: i32 differs from the address's own :f32"},
        {"name,address,type\nA,CV200,f32\n",
         "t.csv:2:9: type: CV200: a 32-bit counter takes i32, u32, hex or bin"},
        {"name,address,type\nA,D1,x16\n",
         "t.csv:2:6: type: unknown type 'x16' (u16, i16, hex, bin, i32, u32, f32)"},
        {"name,address,order\nA,D1:f32,high first\n",
         "t.csv:2:10: order: unknown word order 'high first' (low-first, high-first)"},
        {"name,address,order\nA,D1,high-first\n",
         "t.csv:2:6: order: a word order goes with a register pair (i32, u32, f32 at D, TV, "
         "CV0-CV199)"},
        {"name,address,type,order\nA,CV200,u32,low-first\n",
         "t.csv:2:13: order: a word order goes with a register pair (i32, u32, f32 at D, TV, "
         "CV0-CV199)"},
        {"name,address,scale\nA,D1,0\n", "t.csv:2:6: scale: '0' is not a number other than 0"},
        {"name,address,scale\nA,D1,inf\n", "t.csv:2:6: scale: 'inf' is not a number other than 0"},
        {"name,address,offset\nA,D1,x\n", "t.csv:2:6: offset: 'x' is not a number"},
        {"name,address,scale\nA,M1,2\n",
         "t.csv:2:6: scale and offset apply to numbers, not to bits, hex or bin"},
        {"name,address,type,offset\nA,D1,hex,1\n",
         "t.csv:2:10: scale and offset apply to numbers, not to bits, hex or bin"},
        {"name,address\nA,D\"1\"\n",
         "t.csv:2:4: a quote inside an unquoted field (quote the whole field)"},
        {"name,address\n\"A\" x,D1\n",
         "t.csv:2:5: text after a closing quote (a quote inside quotes is written \"\")"},
        // Control characters in names and units, the loader's rule for both tools.
        {"name,address\nA\x1b]0;x\x07,D1\n", "t.csv:2:1: control character U+001B in the name"},
        {"name,address\n\"ok\x08\",D1\n", "t.csv:2:1: control character U+0008 in the name"},
        {"name,address,unit\nA,D1,m\x07\n", "t.csv:2:6: control character U+0007 in the unit"},
        {"name,address,unit\nA,D1,\"m\x7f\"\n", "t.csv:2:6: control character U+007F in the unit"},
    };
    for (const auto &c : cases) {
        PlcModel model;
        QString error;
        EXPECT_FALSE(
            ApplyTagListInit(model, QString::fromUtf8(c.text), QStringLiteral("t.csv"), &error))
            << c.text;
        // The whole message is compared here, not just its start as for bad initial values, so any
        // change of wording fails.
        EXPECT_EQ(error.toStdString(), c.error) << c.text;
    }
    // What dvphost takes: quoted names with quotes, comment rows, short rows, C1 in descriptions.
    PlcModel model;
    // The # rows are skipped before the checks that would refuse their repeated name and D10000. B
    // sits on the last pair that fits, D9998 and D9999, and C on the last 16-bit counter. Both
    // rows end early, which leaves their remaining cells empty.
    QString error;
    EXPECT_TRUE(ApplyTagListInit(model,
                                 QStringLiteral("name,address,type,scale,unit,description,initial\n"
                                                "\"Say\"\"hi\"\"\",D1,u16,,\"m, s\",,7\n"
                                                "#A,D10000\n#A,D10000\n"
                                                "B,D9998:f32,,0.5\n"
                                                "C,CV199\n"),
                                 QStringLiteral("t.csv"), &error))
        << error.toStdString();
    EXPECT_EQ(model.station(1)->d.at(1), 7);
}

}  // namespace
