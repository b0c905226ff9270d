#include "web/answer_records.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// The jobs of one answer, as the job feeder queues them: an id, its record, an outcome.
int32_t Job(RequestTracker *t, int32_t kind, Outcome outcome)
{
    const int32_t id = t->NextId();
    t->Register(kind, id, 1, QStringLiteral("D10"));
    t->MarkQueued(kind, id);
    if (outcome != Outcome::Pending)
        t->Resolve(kind, id, outcome);
    return id;
}

bool Kept(const RequestTracker &t, int32_t kind, int32_t id)
{
    return t.Get(kind, id).id == id;
}

// The ended writes and read-backs of an answer are forgotten, a retried piece's refused try
// among them; a job still pending, jobs from before the answer and another thread's are kept.
TEST(AnswerRecords, ForgetsTheAnswersEndedJobsOnly)
{
    RequestTracker t(false);
    const int32_t earlier = Job(&t, KindWrite, Outcome::Good);
    int32_t refused = 0, written = 0, readBack = 0, pending = 0, other = 0;
    {
        const AnswerRecords records(&t);
        refused = Job(&t, KindWrite, Outcome::Refused);
        written = Job(&t, KindWrite, Outcome::Good);
        readBack = Job(&t, KindOnceRead, Outcome::Dropped);
        pending = Job(&t, KindOnceRead, Outcome::Pending);
        // Another front-end on the same tracker, meanwhile: its ended job is its own to forget.
        std::thread([&] { other = Job(&t, KindWrite, Outcome::Good); }).join();
        EXPECT_TRUE(Kept(t, KindWrite, written)) << "kept while the answer is under way";
    }
    const int32_t later = Job(&t, KindWrite, Outcome::Good);
    EXPECT_FALSE(Kept(t, KindWrite, refused));
    EXPECT_FALSE(Kept(t, KindWrite, written));
    EXPECT_FALSE(Kept(t, KindOnceRead, readBack));
    EXPECT_TRUE(Kept(t, KindOnceRead, pending));
    EXPECT_TRUE(Kept(t, KindWrite, earlier));
    EXPECT_TRUE(Kept(t, KindWrite, later));
    EXPECT_TRUE(Kept(t, KindWrite, other)) << "another thread's job";
}

}  // namespace
