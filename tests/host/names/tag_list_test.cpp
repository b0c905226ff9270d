#include "names/pair_views.h"
#include "names/tag_list.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QStringList Texts(const CsvRecord &r)
{
    QStringList out;
    for (const CsvField &f : r)
        out << f.text;
    return out;
}

TEST(Csv, QuotesCommasNewlinesAndLineEndsAsSpreadsheetsWriteThem)
{
    const QString text = QString(QChar(0xFEFF))
                         + QStringLiteral("name,description\r\n"
                                          "a,\"one, two\"\r\n"
                                          "\r\n"
                                          "b,\"say \"\"hi\"\"\"\n"
                                          "c,\"two\nlines\"\n"
                                          "d, plain ,\n"
                                          "e");
    QList<CsvRecord> records;
    QString error;
    ASSERT_TRUE(ParseCsv(text, &records, &error)) << error.toStdString();
    ASSERT_EQ(records.size(), 6);
    EXPECT_EQ(Texts(records.at(0)), QStringList({"name", "description"}));
    EXPECT_EQ(Texts(records.at(1)), QStringList({"a", "one, two"}));
    EXPECT_EQ(Texts(records.at(2)), QStringList({"b", "say \"hi\""}));
    EXPECT_EQ(Texts(records.at(3)), QStringList({"c", "two\nlines"}));
    EXPECT_EQ(Texts(records.at(4)), QStringList({"d", "plain", ""}));
    EXPECT_EQ(Texts(records.at(5)), QStringList({"e"}));
    // Positions: the record after a quoted newline starts on the right line.
    EXPECT_EQ(records.at(4).at(1).line, 7);
    EXPECT_EQ(records.at(4).at(1).column, 3);
}

struct CsvError {
    const char *text;
    const char *where;  // "LINE:COLUMN:"
};

const CsvError kCsvErrors[] = {
    {"a,\"open\nstill", "1:3:"},
    {"a,\"x\"y", "1:6:"},
    {"name\nab\"c", "2:3:"},
};

TEST(Csv, ErrorsNameLineAndColumn)
{
    for (const CsvError &c : kCsvErrors) {
        QList<CsvRecord> records;
        QString error;
        EXPECT_FALSE(ParseCsv(QString::fromLatin1(c.text), &records, &error)) << c.text;
        EXPECT_TRUE(error.startsWith(QLatin1String(c.where)))
            << c.text << ": " << error.toStdString();
    }
}

const char kPlant[] = "name,address,type,scale,offset,unit,description,initial\n"
                      "Pump1.Speed,D500,u16,0.1,,rpm,\"Pump 1, speed\",120\n"
                      "Tank.Level,D502,f32,,,m,,1.5\n"
                      "Alarm,M10,,,,,,1\n"
                      "Mode.Auto,D600.2,,,,,\n"
                      "# a comment line\n"
                      "Flows,D700:3:i32,,,,l/min\n";

TEST(TagList, NamesAddressesTypesScalesAndUnits)
{
    TagList tags;
    QString error;
    ASSERT_TRUE(
        tags.LoadText(QString::fromLatin1(kPlant), QStringLiteral("plant.csv"), false, &error))
        << error.toStdString();
    ASSERT_EQ(tags.Tags().size(), 5);
    const Tag *speed = tags.Find(QStringLiteral("Pump1.Speed"));
    ASSERT_NE(speed, nullptr);
    EXPECT_EQ(speed->item.address.index, 500);
    EXPECT_EQ(speed->item.view.type, ValueType::U16);
    EXPECT_DOUBLE_EQ(speed->item.view.scale, 0.1);
    EXPECT_EQ(speed->item.view.unit.toStdString(), "rpm");
    EXPECT_EQ(speed->description.toStdString(), "Pump 1, speed");
    EXPECT_EQ(ShowValues(speed->item, {12000}, WordOrder::LowFirst).value(0).text.toStdString(),
              "1200");
    const Tag *level = tags.Find(QStringLiteral("Tank.Level"));
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->item.address.count, 2);
    EXPECT_EQ(tags.Find(QStringLiteral("Mode.Auto"))->item.view.bit, 2);
    const Tag *flows = tags.Find(QStringLiteral("Flows"));
    ASSERT_NE(flows, nullptr);
    EXPECT_EQ(flows->item.address.count, 6);
    EXPECT_EQ(ShowValues(flows->item, {1, 0, 2, 0, 3, 0}, WordOrder::LowFirst)
                  .value(2)
                  .name.toStdString(),
              "Flows[2]");
    EXPECT_EQ(tags.Find(QStringLiteral("nothing")), nullptr);
}

// The order column gives a pair its word order whatever the run's; empty follows the run's. The
// same for shown values (read, the console), texts alone (poll, bridge) and written values.
TEST(TagList, OrderColumnGivesAPairItsOwnWordOrder)
{
    TagList tags;
    QString error;
    ASSERT_TRUE(tags.LoadText(QStringLiteral("name,address,type,order\n"
                                             "Hi,D500,f32,high-first\n"
                                             "Lo,D502,f32,\" Low-First\"\n"
                                             "Run,D504,f32,\n"
                                             "Count,D506,u16,\n"),
                              QStringLiteral("t.csv"), false, &error))
        << error.toStdString();
    // 3.14 as a float: 0x4048F5C3.
    const QList<int64_t> highFirst = {0x4048, 0xF5C3}, lowFirst = {0xF5C3, 0x4048};
    const struct {
        const char *tag;
        WordOrder run;
        QList<int64_t> elements;  // 3.14 in the order the tag says, else the run's
        const char *shown;
    } cases[] = {
        {"Hi", WordOrder::LowFirst, highFirst, "3.14"},
        {"Hi", WordOrder::HighFirst, highFirst, "3.14"},
        {"Lo", WordOrder::HighFirst, lowFirst, "3.14"},
        {"Run", WordOrder::LowFirst, lowFirst, "3.14"},
        {"Run", WordOrder::HighFirst, highFirst, "3.14"},
        {"Run", WordOrder::HighFirst, lowFirst, "-4.9502034e+32"},
    };
    for (const auto &c : cases) {
        const Item &item = tags.Find(QLatin1String(c.tag))->item;
        const std::string what =
            std::string(c.tag) + " in a " + WordOrderName(c.run).toStdString() + " run";
        EXPECT_EQ(ShowValues(item, c.elements, c.run).value(0).text.toStdString(), c.shown) << what;
        EXPECT_EQ(ShowValueTexts(item, c.elements, c.run).value(0).toStdString(), c.shown) << what;
        if (QLatin1String(c.shown) != QLatin1String("3.14"))
            continue;
        TypedWrite w;
        ASSERT_TRUE(ParseWriteValues(item, false, QStringLiteral("3.14"), c.run, &w, &error));
        EXPECT_EQ(w.raw.values, c.elements) << what;
        EXPECT_EQ(w.shown, QStringList({QStringLiteral("3.14")})) << what;
    }
    EXPECT_FALSE(tags.Find(QStringLiteral("Count"))->item.view.ownOrder);
}

struct TagError {
    const char *text;
    const char *message;  // the whole message's start: file, line, column, and the column name
};

const TagError kTagErrors[] = {
    {"", "t.csv: empty"},
    {"name,adress\n", "t.csv:1:6: unknown column 'adress'"},
    {"name,type\n", "t.csv:1:1: the header needs the columns name and address"},
    {"name,address,name\n", "t.csv:1:14: column 'name' twice"},
    {"name,address\nA,D100\nA,D101\n", "t.csv:3:1: tag A already named on line 2"},
    {"name,address\nA B,D100\n", "t.csv:2:1: bad tag name"},
    {"name,address\nA,D10000\n", "t.csv:2:3: address: D10000: no such element"},
    {"name,address,type\nA,D100,f64\n", "t.csv:2:8: type: unknown type 'f64'"},
    {"name,address,type\nA,D100:u16,f32\n", "t.csv:2:12: type: f32 differs"},
    {"name,address,type\nA,M1,u16\n", "t.csv:2:6: type: M1: bits take no type"},
    {"name,address,scale\nA,D100,0\n", "t.csv:2:8: scale: '0' is not a number other than 0"},
    {"name,address,scale\nA,D100,x\n", "t.csv:2:8: scale"},
    {"name,address,type,scale\nA,D100,hex,2\n", "t.csv:2:12: scale and offset apply to numbers"},
    {"name,address,offset\nA,M0,5\n", "t.csv:2:6: scale and offset apply to numbers"},
    // Scales and offsets with which the raw value cannot be told apart.
    {"name,address,offset\nA,D100,1e16\n", "t.csv:2:8: scale 1 and offset 1e+16 lose"},
    {"name,address,offset\nA,D100:u32,1e300\n", "t.csv:2:12: scale 1 and offset 1e+300"},
    {"name,address,scale\nA,D100,1e308\n", "t.csv:2:8: scale 1e+308 and offset 0 lose"},
    {"name,address,scale\nA,D100:f32,1e300\n", "t.csv:2:12: scale 1e+300"},
    {"name,address,offset\nA,D100:f32,1e15\n", "t.csv:2:12: scale 1 and offset 1e+15"},
    {"name,address,scale,offset\nA,D100,1e-9,1000\n", "t.csv:2:13: scale 1e-09 and offset 1000"},
    {"name,address\nA,D100,extra\n", "t.csv:2:8: more fields than the header has columns"},
    // A word order the run's option would not take, and one on values that are no pair.
    {"name,address,order\nA,D100:f32,high first\n", "t.csv:2:12: order: unknown word order "
                                                    "'high first' (low-first, high-first)"},
    {"name,address,order\nA,D100,high-first\n", "t.csv:2:8: order: a word order goes with a "
                                                "register pair"},
    {"name,address,type,order\nA,CV235,i32,low-first\n", "t.csv:2:13: order: a word order"},
    {"name,address,order\nA,M1,low-first\n", "t.csv:2:6: order: a word order"},
    {"name,address\nA,\"D100\n", "t.csv:2:3: quote not closed"},
};

TEST(TagList, ErrorsNameFileLineAndColumn)
{
    for (const TagError &c : kTagErrors) {
        TagList tags;
        QString error;
        EXPECT_FALSE(
            tags.LoadText(QString::fromLatin1(c.text), QStringLiteral("t.csv"), false, &error))
            << c.text;
        EXPECT_TRUE(error.startsWith(QLatin1String(c.message)))
            << c.text << "\n  got: " << error.toStdString() << "\n want: " << c.message;
    }
}

// A terminal acts on these: a tag list may not bring them into a name or a unit.
TEST(TagList, ControlCharactersInNamesAndUnitsAreRefused)
{
    const struct {
        const char *text;
        const char *message;
    } cases[] = {
        {"name,address\n\"A\x1b]0;owned\x07\",D100\n",
         "t.csv:2:1: control character U+001B in the name"},
        {"name,address\n\"ok\rFAKE\",D100\n", "t.csv:2:1: control character U+000D in the name"},
        {"name,address\nA\x08\x08,D100\n", "t.csv:2:1: control character U+0008 in the name"},
        {"name,address\nA\x7f,D100\n", "t.csv:2:1: control character U+007F in the name"},
        {"name,address\nA\xc2\x9b"
         "2J,D100\n",
         "t.csv:2:1: control character U+009B in the name"},
        {"name,address\n\"A\nB\",D100\n", "t.csv:2:1: control character U+000A in the name"},
        {"name,address,unit\nA,D100,m\x1b[8m\n", "t.csv:2:8: control character U+001B in the unit"},
        {"name,address,unit\nA,D100,\"\x07\"\n", "t.csv:2:8: control character U+0007 in the unit"},
    };
    for (const auto &c : cases) {
        TagList tags;
        QString error;
        EXPECT_FALSE(
            tags.LoadText(QString::fromUtf8(c.text), QStringLiteral("t.csv"), false, &error))
            << c.text;
        EXPECT_TRUE(error.startsWith(QLatin1String(c.message)))
            << "got: " << error.toStdString() << "\n want: " << c.message;
    }
    // Letters of any script, and signs that are not controls, stay names.
    TagList tags;
    QString error;
    EXPECT_TRUE(
        tags.LoadText(QString::fromUtf8("name,address,unit\n水位,D100,m³\nPump.1\xe2\x80\x94"
                                        "A,D101,°C\n"),
                      QStringLiteral("t.csv"), false, &error))
        << error.toStdString();
}

// The whole file is read: a NUL or a byte that is not UTF-8 is an error where it stands, not
// the end of the list or a name made of U+FFFD.
TEST(TagList, FilesAreUtf8TextToTheirEnd)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct {
        QByteArray bytes;
        const char *message;  // after the file's path; empty: loads
    } cases[] = {
        {QByteArray("name,address\nA,D100\n\0B,D101\nC,D102\n", 34), ":3:1: NUL byte"},
        {QByteArray("name,address\nA,D100\nB\0,D101\n", 27), ":3:2: NUL byte"},
        {"name,address\nA\xff,D100\nA\xfe,D101\n", ":2:2: byte 0xFF is not UTF-8"},
        {"name,address\nAB,D100\nA\xc3(,D101\n", ":3:2: byte 0xC3 is not UTF-8"},
        {"name,address\nA\xc0\xaf,D100\n", ":2:2: byte 0xC0 is not UTF-8"},          // overlong
        {"name,address\nA\xed\xa0\x80,D100\n", ":2:2: byte 0xED is not UTF-8"},      // surrogate
        {"name,address\nA\xf4\x90\x80\x80,D100\n", ":2:2: byte 0xF4 is not UTF-8"},  // > U+10FFFF
        {"name,address\nA,D100\nB\xe6\xb0", ":3:2: byte 0xE6 is not UTF-8"},         // cut short
        {QByteArray("\xff\xfen\0a\0m\0e\0", 10), ":1:1: the file is UTF-16"},
        {"name,address\nA,D100\n\xef\xbb\xbf"
         "B,D101\n",
         ":3:1: byte-order mark inside the file"},
        {"\xef\xbb\xbfname,address\n\xe6\xb0\xb4\xe4\xbd\x8d,D100\n", ""},
    };
    for (const auto &c : cases) {
        const QString path = dir.filePath(QStringLiteral("t.csv"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.bytes);
        f.close();
        TagList tags;
        QString error;
        const bool loaded = tags.Load(path, false, &error);
        if (!*c.message) {
            EXPECT_TRUE(loaded) << error.toStdString();
            continue;
        }
        EXPECT_FALSE(loaded) << c.bytes.toHex().toStdString() << " loads " << tags.Tags().size();
        EXPECT_TRUE(error.startsWith(path + QLatin1String(c.message)))
            << "got: " << error.toStdString() << "\n want: " << c.message;
    }
}

// What --save-tag adds to a list, and what it refuses without touching the file.
TEST(TagList, AppendTagAddsOneRowInTheListsOwnColumnsAndLineEnds)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString header = QStringLiteral("name,address,type,order,scale,offset,unit,description");
    const struct {
        const char *before;  // nullptr: no file yet
        NewTag tag;
        const char *after;    // the whole file after; nullptr: refused, the file as it was
        const char *message;  // part of the refusal
    } cases[] = {
        {nullptr,
         {"Tank.Level", "D500", "f32", "high-first", ""},
         "HEADER\nTank.Level,D500,f32,high-first,,,,\n",
         ""},
        {"",
         {"Tank.Level", "D500", "f32", "low-first", ""},
         "HEADER\nTank.Level,D500,f32,low-first,,,,\n",
         ""},
        // A quote in the name is written as RFC 4180 does; a ':' or '=' at the start is not
        // changed (the name is read back as it is, not guarded like a CSV report's).
        {nullptr,
         {"Tank\"A\"", "D500", "i32", "low-first", ""},
         "HEADER\n\"Tank\"\"A\"\"\",D500,i32,low-first,,,,\n",
         ""},
        {nullptr, {"+Pump:1", "D2", "u16", "", ""}, "HEADER\n+Pump:1,D2,u16,,,,,\n", ""},
        // The list's own columns, in its order; CR LF kept; a last line without its end closed.
        {"address,type,name\r\nD0,,A\r\n",
         {"B", "D1", "hex", "", ""},
         "address,type,name\r\nD0,,A\r\nD1,hex,B\r\n",
         ""},
        {"name,order,address,type\nA,,D0,\n",
         {"B", "D500", "f32", "high-first", "low-first"},
         "name,order,address,type\nA,,D0,\nB,high-first,D500,f32\n",
         ""},
        // Without the order column a pair is read in each run's --word-order: kept only when
        // that reads it as chosen, low-first in a low-first run.
        {"name,type,address\nA,u16,D0",
         {"B", "D1", "f32", "low-first", "low-first"},
         "name,type,address\nA,u16,D0\nB,f32,D1\n",
         ""},
        {"name,address,type\nA,D0,\n",
         {"B", "D500", "f32", "high-first", "high-first"},
         nullptr,
         "has no order column for B's word order high-first"},
        {"name,address,type\nA,D0,\n",
         {"B", "D500", "f32", "low-first", "high-first"},
         nullptr,
         "add 'order' to its header"},
        {"name,address,type,order\n",
         {"C", "CV235", "i32", "high-first", ""},
         nullptr,
         "order: a word order goes with a register pair"},
        {"name,address,type\nTank.Level,D0,\n",
         {"Tank.Level", "D500", "f32", "", ""},
         nullptr,
         "tag Tank.Level is already on line 2"},
        {"name,address,type\nA,D0,\n",
         {"bad name", "D500", "f32", "", ""},
         nullptr,
         "bad tag name"},
        {"name,address,type\nA,D0,\n", {"B", "D9999", "f32", "", ""}, nullptr, "two registers"},
        // A list without a type column would read the tag in another type than the one chosen.
        {"name,address\nA,D0\n", {"B", "D500", "f32", "", ""}, nullptr, "no type column"},
        {"name,address\nA,D0\nA,D1\n", {"B", "D500", "f32", "", ""}, nullptr, "does not load"},
        {"name,address\nA,\"D0\n", {"B", "D500", "f32", "", ""}, nullptr, "does not load"},
    };
    int n = 0;
    for (const auto &c : cases) {
        const QString path = dir.filePath(QStringLiteral("t%1.csv").arg(n++));
        if (c.before) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.before);
        }
        QString error;
        const bool added = AppendTag(path, c.tag, false, &error);
        QFile f(path);
        const QByteArray now = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
        if (!c.after) {
            EXPECT_FALSE(added) << c.tag.name.toStdString();
            EXPECT_NE(error.indexOf(QLatin1String(c.message)), -1) << error.toStdString();
            EXPECT_EQ(now, c.before ? QByteArray(c.before) : QByteArray("(none)"));
            continue;
        }
        ASSERT_TRUE(added) << error.toStdString();
        EXPECT_EQ(QString::fromUtf8(now),
                  QString::fromLatin1(c.after).replace(QLatin1String("HEADER"), header));
        // And the list loads with the tag as it was named.
        TagList tags;
        ASSERT_TRUE(tags.Load(path, false, &error)) << error.toStdString();
        ASSERT_NE(tags.Find(c.tag.name), nullptr) << c.tag.name.toStdString();
        const Item &item = tags.Find(c.tag.name)->item;
        EXPECT_EQ(ValueTypeName(item.view.type), c.tag.type);
        // A run in the default word order reads the pair in the order chosen.
        if (!c.tag.order.isEmpty()) {
            EXPECT_EQ(WordOrderName(PairOrder(item, WordOrder::LowFirst)), c.tag.order);
        }
    }
}

}  // namespace
