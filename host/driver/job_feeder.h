// Feeds a command's writes and one-shot reads to the driver as its lists have room.
//
// The driver's write list and one-shot list hold 1024 entries each, and an export that finds no
// room queues nothing and returns 0. So a large request goes in pieces: no more than a window of
// them in the driver at a time, the next ones as earlier ones end. Only what was queued is
// waited for, and what was never queued is reported as such, never as done.
#ifndef DVPHOST_JOB_FEEDER_H
#define DVPHOST_JOB_FEEDER_H

#include "outcome.h"
#include "request_tracker.h"
#include "session.h"

#include <functional>

// List entries of ours the driver holds at most at once: well under its cap, so that the
// console's other writers (the page, the bridge) still find room beside one large request.
const int kFeedWindow = 256;
// Requests (list entries) one piece of a one-shot read is cut to at most.
const int kPieceEntries = 64;

struct FeedPiece {
    int32_t kind = KindWrite;  // KindWrite or KindOnceRead
    int32_t station = 0;
    QString name;     // the user's item, for the trace and the report
    int group = 0;    // pieces of one user's item: once one fails, the rest are not sent
    int entries = 1;  // list entries it takes at most
    // The elements a write piece sets ("station/area/first/count"); empty for a read. The driver
    // folds a write into a pending one of the same elements, and the folded one's report never
    // comes: such a piece waits until the one before it ended.
    QString target;
    std::function<int32_t(int32_t id)> queue;  // calls the export under that id; 0: not queued
};

// Queues the pieces in order as room allows and waits for each queued one to end. A piece is
// not sent once an earlier one of its group failed, once its station gave up (any station in
// single-station mode: the driver then empties its queues), or once the command is interrupted
// or the link lost or down (being opened again); it is reported with the outcome that stopped
// it. One result per piece.
QList<Tracked> FeedAndWait(Session &s, const QList<FeedPiece> &pieces);

// The report of one user's item from its pieces' results: the first that did not succeed, else
// the last.
Tracked ItemOutcome(const QList<Tracked> &pieces);
// One report per group 0..groups-1, from FeedAndWait's results of the pieces.
QList<Tracked> ItemOutcomes(const QList<FeedPiece> &pieces, const QList<Tracked> &results,
                            int groups);

#endif
