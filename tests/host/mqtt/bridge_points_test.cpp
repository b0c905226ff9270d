/*
 * Checks how item texts become MQTT points, and how the bridge's command-line options are accepted
 * or refused. Items are parsed, given a tag or scaling through their view, and handed to
 * MakeBridgePoints; the resulting points then feed the topic, discovery, meta and write functions.
 * The option tests run tables of argument lists through AddBridgeOptions and ReadBridgeOptions, in
 * that order. Refusals are matched on a part of the error text, so the rest of the wording may
 * change. Each test builds its own items, points and options and shares none of them with the
 * others.
 */
#include "mqtt/bridge_options.h"
#include "mqtt/bridge_points.h"

#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Turns an item text into an Item as a test needs it. A parse error is reported as a failure, but
// the item is returned all the same, so the test goes on.
Item Parse(const char *text)
{
    Item item;
    QString error;
    EXPECT_TRUE(ParseItem(QString::fromLatin1(text), true, &item, &error)) << error.toStdString();
    // A negative station means the text named none. Station 1 is filled in, which is why most
    // expected topics have /1/ in them, while CV235@2 keeps its 2.
    if (item.address.station < 0)
        item.address.station = 1;
    return item;
}

// Text that is not a JSON object gives an empty object, so a broken payload shows up in the
// callers as missing values.
QJsonObject Json(const QByteArray &bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

TEST(BridgePoints, OnePointPerShownValueEachWritingItsOwnElements)
{
    // The items cover a range of floats, one bit of a register, an input, a relay, a counter on
    // another station and a tagged range.
    Item tags = Parse("D200:3");
    tags.view.tag = QStringLiteral("Line1/Flow");
    const QList<Item> items = {Parse("D500:2:f32"), Parse("D100.3"),  Parse("X0"),
                               Parse("M5"),         Parse("CV235@2"), tags};
    QList<BridgePoint> points;
    QString error;
    ASSERT_TRUE(MakeBridgePoints(items, QStringLiteral("plant/a"), &points, &error))
        << error.toStdString();
    struct Want {
        const char *topic, *address, *type;
        bool writable;
        int index, count;
    };
    // D500:2:f32 is two floats of two registers each, so it splits into points at 500 and 502,
    // both with count 2. The range tagged Line1/Flow gets an index per element in the topic, while
    // the address stays the register's own. CV235 is expected at index 35 with count 1, although
    // its value is an i32. The bit within D100 and the input X0 are the two that cannot be
    // written.
    const Want want[] = {
        {"plant/a/1/D500", "D500", "f32", true, 500, 2},
        {"plant/a/1/D502", "D502", "f32", true, 502, 2},
        {"plant/a/1/D100.3", "D100.3", "bit", false, 100, 1},
        {"plant/a/1/X0", "X0", "bit", false, 0, 1},
        {"plant/a/1/M5", "M5", "bit", true, 5, 1},
        {"plant/a/2/CV235", "CV235", "i32", true, 35, 1},
        {"plant/a/1/Line1/Flow[0]", "D200", "i16", true, 200, 1},
        {"plant/a/1/Line1/Flow[1]", "D201", "i16", true, 201, 1},
        {"plant/a/1/Line1/Flow[2]", "D202", "i16", true, 202, 1},
    };
    // Must stop the test on a mismatch: the loop below runs over points but indexes want with the
    // same i.
    ASSERT_EQ(points.size(), int(sizeof(want) / sizeof(want[0])));
    for (int i = 0; i < points.size(); ++i) {
        const BridgePoint &p = points.at(i);
        SCOPED_TRACE(want[i].topic);
        EXPECT_EQ(p.topic.toStdString(), want[i].topic);
        EXPECT_EQ(p.address.toStdString(), want[i].address);
        EXPECT_EQ(p.type.toStdString(), want[i].type);
        EXPECT_EQ(p.writable, want[i].writable);
        EXPECT_EQ(p.item.address.index, want[i].index);
        EXPECT_EQ(p.item.address.count, want[i].count);
    }
    // A /set on the second float writes D502-D503 only, in the point's type.
    TypedWrite w;
    // Point 1 is the float at D502. Its value 1.5 becomes two 16-bit values starting at index 502,
    // so the neighbour at D500 is not touched.
    ASSERT_TRUE(ParseWriteValues(points.at(1).item, false, QStringLiteral("1.5"),
                                 WordOrder::LowFirst, &w, &error));
    EXPECT_EQ(w.raw.address.index, 502);
    EXPECT_EQ(w.raw.values.size(), 2);
    // Point 7 is Line1/Flow[1], an i16, whose largest value is 32767; 70000 must be refused rather
    // than wrapped.
    EXPECT_FALSE(ParseWriteValues(points.at(7).item, false, QStringLiteral("70000"),
                                  WordOrder::LowFirst, &w, &error));
}

TEST(BridgePoints, NamesThatCannotBeTopicsOrClashAreRefused)
{
    // The first two hold MQTT wildcards, the next three have an empty level at the start, end or
    // middle. The rest would fall on topics the bridge uses itself: a tag status on station 1
    // would publish on p/1/status, the station's own status topic.
    const char *const bad[] = {"a+b",    "a#",    "/a",     "a/",      "a//b",
                               "status", "x/set", "x/meta", "x/result"};
    for (const char *name : bad) {
        Item item = Parse("D0");
        item.view.tag = QString::fromLatin1(name);
        QList<BridgePoint> points;
        QString error;
        EXPECT_FALSE(MakeBridgePoints({item}, QStringLiteral("p"), &points, &error)) << name;
        // The error leads with the name, so that the user can tell which of many tags is meant.
        EXPECT_TRUE(error.startsWith(QString::fromLatin1(name))) << error.toStdString();
    }
    QList<BridgePoint> points;
    QString error;
    // Two untagged D0 on one station would share the topic p/1/D0. With the second on station 2 it
    // becomes p/2/D0, and both are accepted.
    EXPECT_FALSE(
        MakeBridgePoints({Parse("D0"), Parse("D0")}, QStringLiteral("p"), &points, &error));
    EXPECT_TRUE(
        MakeBridgePoints({Parse("D0"), Parse("D0@2")}, QStringLiteral("p"), &points, &error));
}

// A name the tag loader takes but a broker would not (and mosquitto drops the session for):
// refused with the name and why.
TEST(BridgePoints, NamesBeyondWhatMqttTakesAreRefused)
{
    // The limit counts the longest topic of a point, not just the tag. The prefix plant/a is two
    // levels, the station one, and a suffix such as /set one more, so 199 levels in the name make
    // 203.
    const QString deep = QStringList(QVector<QString>(199, QStringLiteral("l")).toList()).join('/');
    // 124 levels in the name plus the same four make exactly 128, the most that is accepted; one
    // more level in the table gives 129.
    const QString deepOk =
        QStringList(QVector<QString>(124, QStringLiteral("l")).toList()).join('/');
    // The name of 65530 bytes would fit by itself; plant/a/1/ in front of it adds 10 bytes and
    // takes it over 65535. U+1FFFF is held in a QString as two surrogates, so the check has to
    // join the pair to see a non-character, and must still let the valid pair in the last row
    // through.
    const struct {
        QString name;
        const char *error;  // nullptr: a point
    } cases[] = {
        {deep, "203 topic levels, more than the 128"},
        {deepOk + QStringLiteral("/l"), "129 topic levels"},
        {deepOk, nullptr},
        {QString(65530, QLatin1Char('n')), "bytes, more than MQTT's 65535"},
        {QString::fromUtf8("n\xef\xbf\xbe"), "non-character U+FFFE"},
        {QString::fromUtf8("n\xef\xb7\x90"), "non-character U+FDD0"},
        {QString::fromUtf8("n\xf0\x9f\xbf\xbf"), "non-character U+1FFFF"},
        {QStringLiteral("n\x1b"), "control character U+001B"},
        {QString::fromUtf8("n\xc2\x85"), "control character U+0085"},
        {QString::fromUtf8("水位"), nullptr},
        {QString::fromUtf8("n\xf0\x9f\x98\x80"), nullptr},  // outside the BMP, paired
    };
    for (const auto &c : cases) {
        Item item = Parse("D0");
        item.view.tag = c.name;
        QList<BridgePoint> points;
        QString error;
        const bool ok = MakeBridgePoints({item}, QStringLiteral("plant/a"), &points, &error);
        SCOPED_TRACE(c.name.left(40).toStdString());
        EXPECT_EQ(ok, c.error == nullptr) << error.left(200).toStdString();
        // The name and messages are cut short here and above because some names run to tens of
        // thousands of characters. Comparing the first 20 is enough to show that the error leads
        // with the name.
        if (c.error) {
            EXPECT_TRUE(error.startsWith(c.name.left(20))) << error.left(200).toStdString();
            EXPECT_TRUE(error.contains(QLatin1String(c.error))) << error.left(200).toStdString();
        }
    }
}

// A '%' in the prefix or a name is text: plant%3 once published on plantOk/1/Ok.
TEST(BridgePoints, TopicsTakePercentSignsAsText)
{
    // QString::arg replaces the lowest-numbered marker it finds, including one that came in with
    // an earlier argument. Both the prefix and the tag therefore carry markers, which must come
    // out unchanged in topics and in the discovery record.
    Item item = Parse("D0");
    item.view.tag = QStringLiteral("Ok%1");
    QList<BridgePoint> points;
    QString error;
    ASSERT_TRUE(MakeBridgePoints({item}, QStringLiteral("plant%3%2"), &points, &error));
    EXPECT_EQ(points.at(0).topic, QStringLiteral("plant%3%2/1/Ok%1"));
    EXPECT_EQ(StationStatusTopic(QStringLiteral("p%1"), 2), QStringLiteral("p%1/2/status"));
    EXPECT_EQ(DiscoveryTopic("ha%2", "n", points.at(0)).section('/', 0, 0), QStringLiteral("ha%2"));
    const QJsonObject record = Json(DiscoveryJson(points.at(0), "plant%3%2", "n"));
    EXPECT_EQ(record.value("state_topic").toString(), points.at(0).topic);
    EXPECT_EQ(record.value("device").toObject().value("name").toString(),
              QStringLiteral("plant%3%2 station 1"));
}

// Every point has a discovery topic and unique_id of its own, the same on every run.
TEST(BridgePoints, DiscoveryIdsAreOnePerNameAndStable)
{
    // Several of these differ only in a character that an id cannot keep: Pump.1 is sanitised to
    // Pump_1, which is also a name in the list. The hash of the exact name that HaId appends is
    // what tells them apart, and it matters most for names without any ASCII letters.
    const char *const names[] = {"Pump.1", "Pump_1", "Pump/1", "Pump-1", "水位", "温度", "1___"};
    QList<Item> items;
    int address = 0;
    for (const char *name : names) {
        // Each item gets a register of its own, D0 to D6, so that the tags alone are put to the
        // test. The temporary byte array lives until the end of the full expression, long enough
        // for Parse to read the pointer.
        Item item = Parse(QStringLiteral("D%1").arg(address++).toLatin1().constData());
        item.view.tag = QString::fromUtf8(name);
        items << item;
    }
    QList<BridgePoint> points;
    QString error;
    ASSERT_TRUE(MakeBridgePoints(items, QStringLiteral("dvp"), &points, &error))
        << error.toStdString();
    // Sets drop duplicates, so a size equal to the number of points proves that no two points
    // share a topic or an id.
    QSet<QString> topics, uniqueIds;
    for (const BridgePoint &p : points) {
        topics.insert(DiscoveryTopic("homeassistant", "dvphost-dvp", p));
        uniqueIds.insert(
            Json(DiscoveryJson(p, "dvp", "dvphost-dvp")).value("unique_id").toString());
    }
    EXPECT_EQ(topics.size(), points.size());
    EXPECT_EQ(uniqueIds.size(), points.size());
    // Made of the exact text alone: the same on every run and every machine.
    EXPECT_EQ(
        HaId(QStringLiteral("Pump.1")),
        QStringLiteral("Pump_1_")
            + QString::fromLatin1(
                QCryptographicHash::hash("Pump.1", QCryptographicHash::Sha1).toHex().left(8)));
    // Nodes too: two bridges whose client ids differ only in what is sanitised stay apart.
    EXPECT_NE(HaId(QStringLiteral("dvphost-a%2Fb")), HaId(QStringLiteral("dvphost-a_2Fb")));
}

TEST(BridgePoints, MetaDiscoveryAndResultPayloads)
{
    // Raw values of this u16 are shown as raw * 0.5 - 10, which the discovery record has to apply
    // to its limits too.
    Item level = Parse("D100:u16");
    level.view.tag = QStringLiteral("Tank.Level");
    level.view.scale = 0.5;
    level.view.offset = -10;
    level.view.unit = QStringLiteral("m");
    QList<BridgePoint> points;
    QString error;
    ASSERT_TRUE(MakeBridgePoints({level, Parse("X0"), Parse("Y0")}, QStringLiteral("dvp"), &points,
                                 &error));

    const QJsonObject meta = Json(MetaJson(points.at(0)));
    EXPECT_EQ(meta.value("address").toString(), QStringLiteral("D100"));
    EXPECT_EQ(meta.value("type").toString(), QStringLiteral("u16"));
    EXPECT_EQ(meta.value("unit").toString(), QStringLiteral("m"));
    EXPECT_TRUE(meta.value("writable").toBool());
    EXPECT_EQ(meta.value("scale").toDouble(), 0.5);

    // A number in the tag's unit: its range is the raw range scaled.
    EXPECT_EQ(DiscoveryTopic("homeassistant", "dvphost-dvp", points.at(0)).toStdString(),
              "homeassistant/number/" + HaId("dvphost-dvp").toStdString() + "/1_"
                  + HaId("Tank.Level").toStdString() + "/config");
    const QJsonObject number = Json(DiscoveryJson(points.at(0), "dvp", "dvphost-dvp"));
    EXPECT_EQ(number.value("state_topic").toString(), QStringLiteral("dvp/1/Tank.Level"));
    EXPECT_EQ(number.value("command_topic").toString(), QStringLiteral("dvp/1/Tank.Level/set"));
    // Raw 0 gives -10 and raw 65535 gives 32757.5. Limits left in raw units would let Home
    // Assistant offer values the register cannot hold.
    EXPECT_EQ(number.value("min").toDouble(), -10);
    EXPECT_EQ(number.value("max").toDouble(), 65535 * 0.5 - 10);
    EXPECT_EQ(number.value("unit_of_measurement").toString(), QStringLiteral("m"));
    // With mode all, Home Assistant shows the entity as available only while every availability
    // topic listed says so.
    EXPECT_EQ(number.value("availability_mode").toString(), QStringLiteral("all"));
    // An input has no command topic; an output is a switch.
    EXPECT_TRUE(DiscoveryTopic("ha", "n", points.at(1)).startsWith("ha/binary_sensor/"));
    EXPECT_FALSE(Json(DiscoveryJson(points.at(1), "dvp", "n")).contains("command_topic"));
    EXPECT_TRUE(DiscoveryTopic("ha", "n", points.at(2)).startsWith("ha/switch/"));

    WriteResult r;
    r.outcome = QStringLiteral("refused");
    r.reason = QStringLiteral("70000: out of range");
    r.value = "70000";
    r.seq = 7;
    const QJsonObject result = Json(ResultJson(r));
    EXPECT_EQ(result.value("outcome").toString(), r.outcome);
    EXPECT_EQ(result.value("reason").toString(), r.reason);
    // The value is sent back as a JSON string, as it was received, so text that is no number can
    // be reported too; toString() would give an empty string for a JSON number.
    EXPECT_EQ(result.value("value").toString(), QStringLiteral("70000"));
    EXPECT_EQ(result.value("seq").toInt(), 7);
}

// args leaves out the program name, bridge tells whether the command is the bridge, and error is a
// part of the expected message.
struct OptionCase {
    QStringList args;
    bool bridge;
    const char *error;  // nullptr: parses
};

// Each case read as dvphost reads it: parses, or fails with its words.
template <size_t N> void ExpectOptionCases(const OptionCase (&cases)[N])
{
    for (const OptionCase &c : cases) {
        // Parser and options are new for each case, so no value set by one row can carry over to
        // the next.
        QCommandLineParser p;
        AddBridgeOptions(&p);
        // The first entry is taken as the program name and not as an option, so it must be there.
        // A failure here leaves this helper only; the calling test goes on.
        ASSERT_TRUE(p.parse(QStringList("dvphost") + c.args));
        BridgeOptions o;
        QString error;
        const bool ok = ReadBridgeOptions(p, c.bridge, &o, &error);
        SCOPED_TRACE(c.args.join(' ').left(80).toStdString());
        EXPECT_EQ(ok, c.error == nullptr) << error.left(200).toStdString();
        if (c.error) {
            EXPECT_TRUE(error.contains(QLatin1String(c.error))) << error.left(200).toStdString();
        }
    }
}

TEST(BridgeOptions, ParsedAndCheckedOnlyForTheBridge)
{
    QTemporaryDir dir;
    const QString ca = dir.filePath("ca.pem");
    // An empty file is enough, since reading the options needs it to exist but not to hold a
    // certificate. The temporary QFile closes at the end of the statement, and the directory is
    // removed with dir.
    QFile(ca).open(QIODevice::WriteOnly);
    // The last two rows turn bridge off: options that are fine for the bridge must be refused with
    // other commands instead of being silently ignored.
    const OptionCase cases[] = {
        {{"--mqtt", "broker:1884"}, true, nullptr},
        {{}, true, "give the broker with --mqtt"},
        {{"--mqtt", "broker:0"}, true, "expected HOST:PORT"},
        {{"--mqtt", ":1883"}, true, "expected HOST:PORT"},
        {{"--mqtt", "b", "--topic-prefix", "a/+"}, true, "--topic-prefix 'a/+'"},
        {{"--mqtt", "b", "--topic-prefix", "a/"}, true, "--topic-prefix 'a/'"},
        {{"--mqtt", "b", "--republish", "0"}, true, "--republish 0"},
        {{"--mqtt", "b", "--mqtt-password-file", "f"}, true, "goes with --mqtt-user"},
        {{"--mqtt", "b", "--mqtt-cafile", "/nonexistent/ca.pem"}, true, "no such file"},
        {{"--mqtt", "b"}, false, "--mqtt goes with bridge"},
        {{"--ha-discovery"}, false, "--ha-discovery goes with bridge"},
    };
    ExpectOptionCases(cases);
    QCommandLineParser p;
    AddBridgeOptions(&p);
    ASSERT_TRUE(p.parse(
        {"dvphost", "--mqtt", "broker", "--mqtt-cafile", ca, "--topic-prefix", "site/line2"}));
    BridgeOptions o;
    QString error;
    ASSERT_TRUE(ReadBridgeOptions(p, true, &o, &error));
    EXPECT_EQ(o.port, 8883);  // TLS's port when none is given
    EXPECT_EQ(o.clientId, QStringLiteral("dvphost-site%2Fline2"));
}

// What MQTT or a broker would refuse is refused when the options are read, naming the option.
TEST(BridgeOptions, PrefixesAndClientIdsMqttCannotTakeAreRefused)
{
    // 126 levels of prefix, then station, name and a suffix such as /set, make the 129 that the
    // table expects.
    const QString deep = QStringList(QVector<QString>(126, QStringLiteral("l")).toList()).join('/');
    // The row of 20000 characters takes three bytes for each in UTF-8, 60000 in all, so it is not
    // too long as a topic prefix; what fails is the client id derived from it. A lone 0xD800 is
    // half of a surrogate pair and has no valid UTF-8 form.
    const OptionCase cases[] = {
        {{"--mqtt", "b", "--topic-prefix", "plant\x1b", "--mqtt-client-id", "x"},
         true,
         "--topic-prefix 'plant\x1b': topics under it cannot be MQTT topics: control character "
         "U+001B"},
        {{"--mqtt", "b", "--topic-prefix", "plant\x7f"}, true, "control character U+007F"},
        {{"--mqtt", "b", "--topic-prefix", QString::fromUtf8("p\xef\xbf\xbe")},
         true,
         "non-character U+FFFE"},
        {{"--mqtt", "b", "--topic-prefix", QString(QChar(0xD800))}, true, "unpaired surrogate"},
        {{"--mqtt", "b", "--topic-prefix", deep}, true, "129 topic levels, more than the 128"},
        {{"--mqtt", "b", "--topic-prefix", QString(65530, QLatin1Char('p'))},
         true,
         "bytes, more than MQTT's 65535"},
        {{"--mqtt", "b", "--ha-prefix", "ha\x07"}, true, "--ha-prefix 'ha\x07'"},
        {{"--mqtt", "b", "--mqtt-client-id", "id\x1b"},
         true,
         "--mqtt-client-id 'id\x1b': not an MQTT client id: control character U+001B"},
        {{"--mqtt", "b", "--topic-prefix", QString(20000, QChar(0x6C34))},
         true,
         "--topic-prefix: the client id made of it"},
        {{"--mqtt", "b", "--topic-prefix", QString::fromUtf8("水位/%3")}, true, nullptr},
    };
    ExpectOptionCases(cases);
}

// Two prefixes never share a client id (a/b and a-b once both were dvphost-a-b).
TEST(BridgeOptions, DefaultClientIdsOfDifferentPrefixesDiffer)
{
    // a/b becomes a%2Fb in the id, so the prefix spelled a%2Fb must have its own percent sign
    // escaped to stay different. A broker drops the older session when a second client connects
    // with the same id, so shared ids would make two bridges push each other off.
    const char *const prefixes[] = {"a/b", "a-b", "a_b", "a%2Fb", "a.b", "dvp"};
    QSet<QString> ids;
    for (const char *prefix : prefixes)
        ids.insert(DefaultClientId(QString::fromUtf8(prefix)));
    EXPECT_EQ(ids.size(), int(sizeof prefixes / sizeof *prefixes));
    EXPECT_EQ(DefaultClientId(QStringLiteral("dvp")), QStringLiteral("dvphost-dvp"));
}

TEST(BridgeOptions, PasswordFileGivesItsFirstLine)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("pw");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The carriage return must go with the line end, or a file saved with Windows line ends would
    // give a wrong password. The space inside the line is part of the password and stays.
    f.write("s3cret pass\r\nsecond line\n");
    // Closing writes out what QFile has buffered; the function below opens the file again by its
    // path.
    f.close();
    QByteArray password;
    QString error;
    ASSERT_TRUE(ReadPasswordFile(path, &password, &error));
    EXPECT_EQ(password, QByteArray("s3cret pass"));
    EXPECT_FALSE(ReadPasswordFile(dir.filePath("none"), &password, &error));
    EXPECT_TRUE(error.startsWith("--mqtt-password-file ")) << error.toStdString();
}

}  // namespace
