#include "mqtt/bridge_options.h"
#include "mqtt/bridge_points.h"

#include <QCommandLineParser>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

Item Parse(const char *text)
{
    Item item;
    QString error;
    EXPECT_TRUE(ParseItem(QString::fromLatin1(text), true, &item, &error)) << error.toStdString();
    if (item.address.station < 0)
        item.address.station = 1;
    return item;
}

QJsonObject Json(const QByteArray &bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

TEST(BridgePoints, OnePointPerShownValueEachWritingItsOwnElements)
{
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
    ASSERT_TRUE(ParseWriteValues(points.at(1).item, false, QStringLiteral("1.5"),
                                 WordOrder::LowFirst, &w, &error));
    EXPECT_EQ(w.raw.address.index, 502);
    EXPECT_EQ(w.raw.values.size(), 2);
    EXPECT_FALSE(ParseWriteValues(points.at(7).item, false, QStringLiteral("70000"),
                                  WordOrder::LowFirst, &w, &error));
}

TEST(BridgePoints, NamesThatCannotBeTopicsOrClashAreRefused)
{
    const char *const bad[] = {"a+b",    "a#",    "/a",     "a/",      "a//b",
                               "status", "x/set", "x/meta", "x/result"};
    for (const char *name : bad) {
        Item item = Parse("D0");
        item.view.tag = QString::fromLatin1(name);
        QList<BridgePoint> points;
        QString error;
        EXPECT_FALSE(MakeBridgePoints({item}, QStringLiteral("p"), &points, &error)) << name;
        EXPECT_TRUE(error.startsWith(QString::fromLatin1(name))) << error.toStdString();
    }
    QList<BridgePoint> points;
    QString error;
    EXPECT_FALSE(
        MakeBridgePoints({Parse("D0"), Parse("D0")}, QStringLiteral("p"), &points, &error));
    EXPECT_TRUE(
        MakeBridgePoints({Parse("D0"), Parse("D0@2")}, QStringLiteral("p"), &points, &error));
}

TEST(BridgePoints, MetaDiscoveryAndResultPayloads)
{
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
              "homeassistant/number/dvphost-dvp/1_Tank_Level/config");
    const QJsonObject number = Json(DiscoveryJson(points.at(0), "dvp", "dvphost-dvp"));
    EXPECT_EQ(number.value("state_topic").toString(), QStringLiteral("dvp/1/Tank.Level"));
    EXPECT_EQ(number.value("command_topic").toString(), QStringLiteral("dvp/1/Tank.Level/set"));
    EXPECT_EQ(number.value("min").toDouble(), -10);
    EXPECT_EQ(number.value("max").toDouble(), 65535 * 0.5 - 10);
    EXPECT_EQ(number.value("unit_of_measurement").toString(), QStringLiteral("m"));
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
    EXPECT_EQ(result.value("value").toString(), QStringLiteral("70000"));
    EXPECT_EQ(result.value("seq").toInt(), 7);
}

struct OptionCase {
    QStringList args;
    bool bridge;
    const char *error;  // nullptr: parses
};

TEST(BridgeOptions, ParsedAndCheckedOnlyForTheBridge)
{
    QTemporaryDir dir;
    const QString ca = dir.filePath("ca.pem");
    QFile(ca).open(QIODevice::WriteOnly);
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
    for (const OptionCase &c : cases) {
        QCommandLineParser p;
        AddBridgeOptions(&p);
        ASSERT_TRUE(p.parse(QStringList("dvphost") + c.args));
        BridgeOptions o;
        QString error;
        const bool ok = ReadBridgeOptions(p, c.bridge, &o, &error);
        SCOPED_TRACE(c.args.join(' ').toStdString());
        EXPECT_EQ(ok, c.error == nullptr) << error.toStdString();
        if (c.error) {
            EXPECT_TRUE(error.contains(QLatin1String(c.error))) << error.toStdString();
        }
    }
    QCommandLineParser p;
    AddBridgeOptions(&p);
    ASSERT_TRUE(p.parse(
        {"dvphost", "--mqtt", "broker", "--mqtt-cafile", ca, "--topic-prefix", "site/line2"}));
    BridgeOptions o;
    QString error;
    ASSERT_TRUE(ReadBridgeOptions(p, true, &o, &error));
    EXPECT_EQ(o.port, 8883);  // TLS's port when none is given
    EXPECT_EQ(o.clientId, QStringLiteral("dvphost-site-line2"));
}

TEST(BridgeOptions, PasswordFileGivesItsFirstLine)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("pw");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("s3cret pass\r\nsecond line\n");
    f.close();
    QByteArray password;
    QString error;
    ASSERT_TRUE(ReadPasswordFile(path, &password, &error));
    EXPECT_EQ(password, QByteArray("s3cret pass"));
    EXPECT_FALSE(ReadPasswordFile(dir.filePath("none"), &password, &error));
    EXPECT_TRUE(error.startsWith("--mqtt-password-file ")) << error.toStdString();
}

}  // namespace
