#include "answer_records.h"

AnswerRecords::AnswerRecords(RequestTracker *t) : tracker(t)
{
    RequestTracker::CollectIdsOfThisThread(&ids);
}

AnswerRecords::~AnswerRecords()
{
    RequestTracker::CollectIdsOfThisThread(nullptr);
    for (const int32_t id : ids) {
        tracker->Forget(KindWrite, id);
        tracker->Forget(KindOnceRead, id);
    }
}
