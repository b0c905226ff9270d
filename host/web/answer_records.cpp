#include "answer_records.h"

AnswerRecords::AnswerRecords(RequestTracker *t) : tracker(t), before(t->NextId()) {}

AnswerRecords::~AnswerRecords()
{
    const int32_t after = tracker->NextId();
    for (int32_t id = before + 1; id < after; ++id) {
        tracker->Forget(KindWrite, id);
        tracker->Forget(KindOnceRead, id);
    }
}
