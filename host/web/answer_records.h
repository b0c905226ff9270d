// The tracker keeps the record of every job until told to forget it; serve runs for as long as
// the line does, so each answer's records are dropped once it is given, or its memory would grow
// with every write. An answer's jobs are the ids its own thread takes while it is under way,
// pieces tried again after a full list among them; the jobs of other front-ends on the same
// tracker (run) are theirs to forget.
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
    QVector<int32_t> ids;
};

#endif
