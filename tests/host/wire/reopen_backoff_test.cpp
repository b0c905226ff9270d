// The pause before each try to open a lost link again: it grows, and never past its bound, however
// long the link stays away.
#include "wire/reopen_backoff.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(ReopenBackoff, GrowsToItsBoundAndStaysThere)
{
    EXPECT_EQ(ReopenDelayMs(0), kReopenFirstMs);
    qint64 last = 0;
    for (int failed = 0; failed < 64; ++failed) {
        const qint64 ms = ReopenDelayMs(failed);
        EXPECT_GE(ms, last) << failed;
        EXPECT_LE(ms, kReopenMaxMs) << failed;
        last = ms;
    }
    EXPECT_EQ(last, kReopenMaxMs);
    // A line away for days: no overflow into a short or negative pause.
    EXPECT_EQ(ReopenDelayMs(INT_MAX), kReopenMaxMs);
}

}  // namespace
