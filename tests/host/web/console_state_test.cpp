#include "web/console_state.h"

#include <QDateTime>
#include <QJsonArray>

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

QList<Item> Items(std::initializer_list<const char *> texts)
{
    QList<Item> items;
    for (const char *text : texts) {
        Item item;
        QString error;
        EXPECT_TRUE(ParseItem(QLatin1String(text), true, &item, &error)) << error.toStdString();
        items << item;
    }
    return items;
}

ConsoleState OneRow()
{
    return ConsoleState(Items({"D0"}), {false}, WordOrder::LowFirst, HealthFigures());
}

PolledValue Row(const QString &text, ValueStatus status = ValueStatus::Ok)
{
    PolledValue v;
    v.name = QStringLiteral("D0");
    v.hasValue = !text.isNull();
    v.value = text;
    v.status = status;
    return v;
}

// A row's trend through texts that stand still, change, stop being numbers and fail: each
// point holds the number of the last numeric text, whether or not that text was seen before.
TEST(ConsoleState, TrendFollowsTheTextsNumbers)
{
    ConsoleState s = OneRow();
    const QList<PolledValue> rows = {
        Row(QStringLiteral("5")),
        Row(QStringLiteral("5")),
        Row(QStringLiteral("x")),
        Row(QStringLiteral("5")),
        Row(QStringLiteral("0x10")),
        Row(QStringLiteral("0x10"), ValueStatus::Stale),
        Row(QStringLiteral("on")),
        Row(QStringLiteral("x")),
        Row(QString()),
        Row(QStringLiteral(" 7 ")),
    };
    const QList<double> want = {5, 5, 5, 5, 16, 16, 1, 1, 1, 7};
    const QList<bool> failed = {false, false, false, false, false,
                                true,  false, false, false, false};
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < rows.size(); ++i) {
        PollReport r;
        r.cycle = i + 1;
        r.wallClock = now.addSecs(i - rows.size());
        r.rows = {rows.at(i)};
        s.Update(r, i);
    }
    QJsonObject h;
    ASSERT_TRUE(s.HistoryJson(0, 0, &h));
    const QJsonArray points = h.value(QStringLiteral("points")).toArray();
    ASSERT_EQ(points.size(), want.size());
    for (int i = 0; i < want.size(); ++i) {
        EXPECT_EQ(points.at(i).toArray().at(1).toDouble(), want.at(i)) << "point " << i;
        EXPECT_EQ(points.at(i).toArray().at(2).toBool(), failed.at(i)) << "point " << i;
    }
}

// Cycles faster than the trends' spacing: each row keeps a point per spacing, and a failure in
// between is kept the moment it comes, while the other row's points stay thinned.
TEST(ConsoleState, FastCyclesKeepAPointPerSpacingAndEveryNewFailure)
{
    // An hour over 2 x 3600 points: one a second.
    ConsoleState s(Items({"D0", "D1"}), {false, false}, WordOrder::LowFirst, HealthFigures(),
                   2 * 3600);
    const QDateTime start = QDateTime::currentDateTime().addSecs(-10);
    for (int i = 0; i < 10; ++i) {  // 250 ms apart; D1 fails at the sixth
        PollReport r;
        r.cycle = i + 1;
        r.wallClock = start.addMSecs(250 * i);
        r.rows = {Row(QStringLiteral("1")),
                  Row(QStringLiteral("2"), i == 5 ? ValueStatus::Stale : ValueStatus::Ok)};
        s.Update(r, i);
    }
    QJsonObject d0, d1;
    ASSERT_TRUE(s.HistoryJson(0, 0, &d0));
    ASSERT_TRUE(s.HistoryJson(1, 0, &d1));
    auto times = [&](const QJsonObject &h) {
        QList<qint64> out;
        for (const QJsonValue &p : h.value(QStringLiteral("points")).toArray())
            out << qRound64(p.toArray().at(0).toDouble() * 1000) - start.toMSecsSinceEpoch();
        return out;
    };
    EXPECT_EQ(times(d0), QList<qint64>({0, 1000, 2000}));
    EXPECT_EQ(times(d1), QList<qint64>({0, 1000, 1250, 2250}));
}

// A trace begun again holds the note and what came after it, and the lines count on.
TEST(ConsoleState, TraceRestartsWithANote)
{
    ConsoleState s = OneRow();
    for (int i = 0; i < ConsoleState::kTraceLines + 5; ++i)
        s.AddTraceLine(QStringLiteral("old %1").arg(i));
    s.RestartTrace();
    s.AddTraceLine(QStringLiteral("new"));
    qint64 added = 0;
    const QJsonArray trace = s.HealthJson(&added).value(QStringLiteral("trace")).toArray();
    ASSERT_EQ(trace.size(), 2);
    EXPECT_TRUE(trace.at(0).toString().contains(QStringLiteral("from here on")));
    EXPECT_EQ(trace.at(1).toString(), QStringLiteral("new"));
    EXPECT_EQ(added, ConsoleState::kTraceLines + 7);
}

// A reload's items: the table is the new list's (its rows, names and writable flags, under the
// next list number), nothing of the old one's rows is kept, and the health goes on.
TEST(ConsoleState, TakesAReloadsItems)
{
    ConsoleState s = OneRow();
    PollReport before;
    before.cycle = 3;
    before.rows = {Row(QStringLiteral("5"))};
    s.Update(before, 0);
    s.AddTraceLine(QStringLiteral("kept"));
    s.TakeItems(Items({"D7", "M2:2"}), {false, true});
    EXPECT_EQ(s.Rows(), 3);  // D7, M2, M3
    EXPECT_EQ(s.ItemByName(QStringLiteral("D0")), -1);
    EXPECT_EQ(s.ItemByName(QStringLiteral("M2:2")), 1);
    EXPECT_TRUE(s.Writable(1));
    const QJsonObject empty = s.StateJson(0);
    EXPECT_EQ(empty.value(QStringLiteral("list")).toInt(), 1);
    EXPECT_EQ(empty.value(QStringLiteral("cycle")).toInt(), 0);
    EXPECT_TRUE(empty.value(QStringLiteral("rows")).toArray().isEmpty());
    PollReport after;
    after.cycle = 1;
    after.rows = {Row(QStringLiteral("1")), Row(QStringLiteral("on")), Row(QStringLiteral("off"))};
    after.rows[0].name = QStringLiteral("D7");
    s.Update(after, 10);
    const QJsonArray rows = s.StateJson(10).value(QStringLiteral("rows")).toArray();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_FALSE(rows.at(0).toObject().value(QStringLiteral("writable")).toBool());
    EXPECT_TRUE(rows.at(1).toObject().value(QStringLiteral("writable")).toBool());
    QJsonObject h;
    EXPECT_TRUE(s.HistoryJson(2, 0, &h));
    EXPECT_FALSE(s.HistoryJson(3, 0, &h));
    EXPECT_EQ(s.HealthJson().value(QStringLiteral("trace")).toArray().size(), 1);
}

}  // namespace
