// The tracker keeps the record of every job until told to forget it; serve runs for as long as
// the line does, so each answer's records are dropped once it is given, or its memory would grow
// with every write. Serve's writes (with their read-backs) go one at a time and nothing else of
// it takes job ids, so the ids taken while one is under way are that answer's jobs, pieces tried
// again after a full list among them.
#ifndef DVPHOST_WEB_ANSWER_RECORDS_H
#define DVPHOST_WEB_ANSWER_RECORDS_H

#include "driver/request_tracker.h"

class AnswerRecords {
public:
    // From here on: the jobs of one answer.
    explicit AnswerRecords(RequestTracker *tracker);
    // Forgets the writes and one-shot reads among them that have ended.
    ~AnswerRecords();

    AnswerRecords(const AnswerRecords &) = delete;
    AnswerRecords &operator=(const AnswerRecords &) = delete;

private:
    RequestTracker *const tracker;
    const int32_t before;
};

#endif
