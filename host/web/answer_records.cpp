/*
 * Hands its id list to the tracker while it lives, then withdraws it and forgets each id
 * collected.
 */
#include "answer_records.h"

AnswerRecords::AnswerRecords(RequestTracker *t) : tracker(t)
{
    tracker->CollectIdsOfThisThread(&ids);
}

AnswerRecords::~AnswerRecords()
{
    tracker->CollectIdsOfThisThread(nullptr);
    for (const int32_t id : ids) {
        tracker->Forget(KindWrite, id);
        tracker->Forget(KindOnceRead, id);
    }
}
