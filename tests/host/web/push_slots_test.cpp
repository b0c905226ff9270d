#include "web/push_slots.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<PushKind> Drain(PushSlots *s)
{
    std::vector<PushKind> out;
    PushKind k;
    while (s->Take(&k))
        out.push_back(k);
    return out;
}

// However many updates come while a client cannot take them, it gets one of each kind, the
// state first; and nothing once it has them.
TEST(PushSlots, NewerReplacesWaitingStateFirst)
{
    PushSlots s;
    EXPECT_FALSE(s.Waiting());
    for (int i = 0; i < 1000; ++i) {
        s.Mark(PushKind::Health);
        s.Mark(PushKind::State);
    }
    EXPECT_TRUE(s.Waiting());
    EXPECT_EQ(Drain(&s), (std::vector<PushKind>{PushKind::State, PushKind::Health}));
    EXPECT_FALSE(s.Waiting());
    EXPECT_TRUE(Drain(&s).empty());
    s.Mark(PushKind::Health);
    EXPECT_EQ(Drain(&s), (std::vector<PushKind>{PushKind::Health}));
}

// Trace lines a client missed between two healths it got: those beyond the lines shown.
TEST(PushSlots, TraceLinesMissedAreCounted)
{
    struct Case {
        qint64 added;
        int shown;
        qint64 dropped;
        const char *what;
    };
    const Case cases[] = {
        {500, 40, 0, "the first health: lines before the page are not missed"},
        {510, 40, 0, "ten new lines, all shown"},
        {510, 40, 0, "nothing new"},
        {610, 40, 60, "a hundred new, forty shown"},
        {650, 40, 0, "exactly the lines shown"},
        {651, 0, 1, "none shown"},
        {640, 40, 0, "a count that went back is no loss"},
    };
    PushSlots s;
    for (const Case &c : cases)
        EXPECT_EQ(s.TraceDropped(c.added, c.shown), c.dropped) << c.what;
}

// Stalled: bytes waiting and none taken for longer than the bound; a client with nothing
// waiting is never stalled, however long it has been.
TEST(PushSlots, StalledOnlyWithBytesWaitingPastTheBound)
{
    PushSlots s;
    s.Progress(1000);
    EXPECT_FALSE(s.Stalled(1000 + 15000, true, 15000));
    EXPECT_TRUE(s.Stalled(1000 + 15001, true, 15000));
    EXPECT_FALSE(s.Stalled(1000 + 999999, false, 15000));
    s.Progress(20000);
    EXPECT_FALSE(s.Stalled(20001, true, 15000));
}

}  // namespace
