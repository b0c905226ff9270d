#include "web/trend_history.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TrendPoint At(double t, double v, bool failed = false)
{
    TrendPoint p;
    p.t = t;
    p.value = v;
    p.failed = failed;
    return p;
}

// The budget is shared by the series and sets the spacing that keeps a full span in each.
TEST(TrendHistory, BudgetSetsCapacityAndSpacing)
{
    const TrendHistory h(4, 3600 * 1000, 2000);
    EXPECT_EQ(h.Capacity(), 500);
    EXPECT_EQ(h.SpacingMs(), 7200);
    // Degenerate sizes stay usable.
    const TrendHistory none(0, 0, 0);
    EXPECT_EQ(none.Capacity(), 1);
    EXPECT_TRUE(none.Points(0, 0, 0).isEmpty());
}

TEST(TrendHistory, RingKeepsTheNewestInOrder)
{
    TrendHistory h(1, 10 * 1000, 5);  // 5 points, 2 s apart at least
    for (int i = 0; i < 12; ++i)
        h.Add(0, At(1000 + 2 * i, i));
    const QVector<TrendPoint> p = h.Points(0, 1000 + 22, 0);
    ASSERT_EQ(p.size(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(p.at(i).value, 7 + i);
}

TEST(TrendHistory, ThinsFastPointsButKeepsEveryNewFailure)
{
    TrendHistory h(1, 10 * 1000, 5);
    h.Add(0, At(100.0, 1));
    h.Add(0, At(100.5, 2));        // too close: dropped
    h.Add(0, At(100.6, 1, true));  // a failure after a good point: kept
    h.Add(0, At(100.7, 1, true));  // the same failure going on: thinned
    const QVector<TrendPoint> p = h.Points(0, 101, 0);
    ASSERT_EQ(p.size(), 2);
    EXPECT_FALSE(p.at(0).failed);
    EXPECT_TRUE(p.at(1).failed);
}

TEST(TrendHistory, WindowAndSpanBoundWhatIsReturned)
{
    TrendHistory h(2, 10 * 1000, 100);
    for (int i = 0; i <= 20; ++i)
        h.Add(1, At(i, std::nan("")));
    EXPECT_EQ(h.Points(1, 20, 3).size(), 4);     // t 17..20
    EXPECT_EQ(h.Points(1, 20, 0).size(), 11);    // the 10 s span: t 10..20
    EXPECT_EQ(h.Points(1, 20, 1e9).size(), 11);  // never more than the span
    EXPECT_TRUE(h.Points(0, 20, 0).isEmpty());
    EXPECT_TRUE(h.Points(2, 20, 0).isEmpty());
    EXPECT_TRUE(h.Points(-1, 20, 0).isEmpty());
    h.Add(5, At(1, 1));  // no such series: ignored
}

// Due is false only where Add would keep no point that is not a new failure, in any series.
TEST(TrendHistory, DueOnceSomeSeriesTakesAPointAgain)
{
    TrendHistory h(2, 10 * 1000, 10);  // 5 points a series, 2 s apart at least
    EXPECT_TRUE(h.Due(100));
    h.Add(0, At(100, 1));
    EXPECT_TRUE(h.Due(100.5));  // series 1 has none yet
    h.Add(1, At(101, 1));
    EXPECT_FALSE(h.Due(101.9));  // series 0 takes one from 102, series 1 from 103
    EXPECT_TRUE(h.Due(102));
    h.Add(0, At(102, 2));
    EXPECT_FALSE(h.Due(102.5));
    h.Add(1, At(102.5, 1, true));  // a new failure is kept all the same
    EXPECT_FALSE(h.Due(103.9));    // now series 0 from 104, series 1 from 104.5
    EXPECT_TRUE(h.Due(104));
    h.Add(0, At(104, 3));
    h.Add(1, At(104.5, 4));
    EXPECT_FALSE(h.Due(105.9));
    EXPECT_TRUE(h.Due(106));
    EXPECT_EQ(h.Points(0, 106, 0).size(), 3);
    EXPECT_EQ(h.Points(1, 106, 0).size(), 3);
    // The clock set back: a failure kept there is the earliest newest point now.
    h.Add(0, At(50, 5, true));
    EXPECT_FALSE(h.Due(51));
    EXPECT_TRUE(h.Due(52));
}

}  // namespace
