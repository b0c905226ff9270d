// Response times kept in bounded memory: percentiles within the bins' 1 %, exact count, mean
// and maximum, and no growth with the number of replies.
#include "driver/stats.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(ResponseTimes, PercentilesWithinOnePercentOfTheExactRank)
{
    ResponseTimes t;
    // 1.00, 1.01, ... 100.99 ms: the exact nearest-rank p99 is the 9900th, 99.99 ms.
    for (int i = 0; i < 10000; ++i)
        t.Add(1.0 + i * 0.01);
    EXPECT_EQ(t.count, 10000);
    EXPECT_NEAR(t.sumMs / double(t.count), 50.995, 1e-6);
    EXPECT_DOUBLE_EQ(t.maxMs, 100.99);
    EXPECT_NEAR(t.Percentile(0.99), 99.99, 99.99 * 0.01);
    EXPECT_NEAR(t.Percentile(0.5), 50.99, 50.99 * 0.01);
    EXPECT_DOUBLE_EQ(t.Percentile(1.0), 100.99);  // never above the maximum
    EXPECT_NEAR(double(t.CountBelow(50.0)), 4900, 4900 * 0.01);
    EXPECT_EQ(t.CountBelow(0), 0);
}

TEST(ResponseTimes, MemoryDoesNotGrowWithTheReplies)
{
    ResponseTimes t;
    for (int i = 0; i < 1000000; ++i)
        t.Add(double(i % 200));
    t.Add(-1);    // a clock step backwards: counted, below every bin
    t.Add(1e12);  // hours: the last bin
    t.Add(std::nan(""));
    EXPECT_EQ(t.count, 1000003);
    EXPECT_LE(t.bins.size(), ResponseTimes::kBins);
    EXPECT_EQ(ResponseTimes().Percentile(0.99), 0);
}

}  // namespace
