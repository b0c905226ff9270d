/*
 * Checks the JSON made from one reading, and the decision whether a new value differs enough from
 * the last to count as a change. Both tests walk tables of cases. The second first parses deadband
 * texts into a list, then lets DeadbandFor pick a band by name from that list and hands it to
 * IsChange with the old and new value as text.
 */
#include "mqtt/value_payload.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

TEST(ValueJson, CarriesValueTimestampQualityAndSeq)
{
    struct Case {
        const char *what;
        bool hasValue;
        const char *text;
        Quality quality;
        // Chooses between a JSON number and a string: 3.25 goes out bare, 0x00FF in quotes.
        // Without a value the result is null even when this is true.
        bool numeric;
        const char *json;
    };
    // 2027-01-05T02:40:00.007Z
    const qint64 ms = 1799116800007;
    const Case cases[] = {
        {"a number", true, "3.25", Quality::Good, true,
         R"({"quality":"good","seq":7,"ts":"2027-01-05T02:40:00.007Z","value":3.25})"},
        {"stale keeps the value read before", true, "-12", Quality::Stale, true,
         R"({"quality":"stale","seq":7,"ts":"2027-01-05T02:40:00.007Z","value":-12})"},
        {"hex stays text", true, "0x00FF", Quality::Good, false,
         R"({"quality":"good","seq":7,"ts":"2027-01-05T02:40:00.007Z","value":"0x00FF"})"},
        {"never read is null, never 0", false, "", Quality::NeverRead, true,
         R"({"quality":"never-read","seq":7,"ts":"2027-01-05T02:40:00.007Z","value":null})"},
        {"offline", true, "1", Quality::Offline, true,
         R"({"quality":"offline","seq":7,"ts":"2027-01-05T02:40:00.007Z","value":1})"},
    };
    for (const Case &c : cases) {
        ValueReading r;
        r.hasValue = c.hasValue;
        r.text = QString::fromLatin1(c.text);
        r.quality = c.quality;
        r.readMs = ms;
        // Both sides are parsed first, so key order and spacing do not matter, only keys and
        // values.
        EXPECT_EQ(QJsonDocument::fromJson(ValueJson(r, c.numeric, 7)),
                  QJsonDocument::fromJson(c.json))
            << c.what << ": " << ValueJson(r, c.numeric, 7).toStdString();
    }
}

TEST(Deadband, ParsesAndDecidesChanges)
{
    QList<Deadband> bands;
    // The last = splits name from band, so a=b=1 is the name a=b with band 1.
    for (const char *text : {"0.5", "Tank.Level=2%", "a=b=1"}) {
        Deadband d;
        QString error;
        ASSERT_TRUE(ParseDeadband(QString::fromLatin1(text), &d, &error)) << text;
        bands << d;
    }
    EXPECT_EQ(bands.at(2).name, QStringLiteral("a=b"));
    for (const char *bad : {"", "-1", "x", "=1", "1%%", "nan", "inf"}) {
        Deadband d;
        QString error;
        EXPECT_FALSE(ParseDeadband(QString::fromLatin1(bad), &d, &error)) << bad;
        EXPECT_TRUE(error.startsWith(QStringLiteral("--deadband"))) << bad;
    }
    struct Case {
        const char *name;
        const char *last, *now;
        bool change;
    };
    const Case cases[] = {
        {"D0", "10", "10.4", false},            // the general band, 0.5
        {"D0", "10", "10.5", true},             // at least the band is a change
        {"D0", "10", "9.5", true},              // either way
        {"Tank.Level", "100", "101.9", false},  // its own band, 2%
        {"Tank.Level", "100", "98", true},
        {"Tank.Level", "0", "0.001", true},  // 2% of zero: any change
        {"D1", "0x00FF", "0x0100", true},    // not numbers: any difference
        {"D1", "0x00FF", "0x00FF", false},
    };
    // A percentage is taken of the last value: from 100, 2% is 2, so 101.9 (1.9 away) is no change
    // and 98 (2 away) is one.
    for (const Case &c : cases)
        EXPECT_EQ(IsChange(DeadbandFor(bands, QString::fromLatin1(c.name)),
                           QString::fromLatin1(c.last), QString::fromLatin1(c.now)),
                  c.change)
            << c.name << " " << c.last << " -> " << c.now;
    // Without bands every change is one.
    EXPECT_TRUE(IsChange(DeadbandFor({}, QStringLiteral("D0")), "1", "1.0001"));
}

}  // namespace
