#include "bridge_writer.h"

#include "driver/job_feeder.h"
#include "wire/wakeup.h"

#include <system_error>

namespace {

const int kMostWaiting = 10000;
// Well below the driver's write list cap, past which it takes no more.
const int kBatch = 256;
// Queue and Stop wake the thread: the timeout only bounds the wait, and a shorter one would wake
// an idle bridge for nothing.
const int kIdleWaitMs = 5000;

bool Overlap(const VarAddress &a, const VarAddress &b)
{
    return a.station == b.station && a.areaType == b.areaType && a.index < b.index + b.count
           && b.index < a.index + a.count;
}

// The writes that can go to the driver together: the driver lets a newer write to the same
// elements take the place of one still queued, which would merge two messages into one write
// and leave the first unreported. So a batch ends before the first write that overlaps one in
// it, and the order of arrival is kept.
QList<BridgeWrite> TakeBatch(QList<BridgeWrite> *waiting)
{
    QList<BridgeWrite> batch;
    while (!waiting->isEmpty() && batch.size() < kBatch) {
        const VarAddress &next = waiting->first().write.raw.address;
        for (const BridgeWrite &b : batch) {
            if (Overlap(b.write.raw.address, next))
                return batch;
        }
        batch.append(waiting->takeFirst());
    }
    return batch;
}

}  // namespace

WriteResult ResultOf(const Tracked &t, const QByteArray &payload, qint64 seq)
{
    WriteResult r;
    r.value = payload;
    r.seq = seq;
    r.outcome = t.outcome == Outcome::Good ? QStringLiteral("confirmed") : OutcomeKey(t.outcome);
    if (t.outcome != Outcome::Good)
        r.reason = OutcomeText(t);
    return r;
}

bool BridgeWriter::Queue(const BridgeWrite &w)
{
    QMutexLocker lock(&mutex);
    if (waiting.size() >= kMostWaiting)
        return false;
    waiting.append(w);
    more.wakeAll();
    return true;
}

QList<BridgeWriteDone> BridgeWriter::TakeDone()
{
    QMutexLocker lock(&mutex);
    QList<BridgeWriteDone> out;
    out.swap(done);
    return out;
}

bool BridgeWriter::Start()
{
    try {
        thread = std::thread([this] { run(); });
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

void BridgeWriter::Stop()
{
    {
        QMutexLocker lock(&mutex);
        stopping = true;
        more.wakeAll();
    }
    if (thread.joinable())
        thread.join();
    QMutexLocker lock(&mutex);
    for (const BridgeWrite &w : waiting) {
        WriteResult r;
        r.outcome = QStringLiteral("dropped");
        r.reason = QStringLiteral("the bridge stopped before it was sent");
        r.value = w.payload;
        r.seq = w.seq;
        done.append({w.topic, r});
    }
    waiting.clear();
}

void BridgeWriter::run()
{
    for (;;) {
        QList<BridgeWrite> batch;
        {
            QMutexLocker lock(&mutex);
            while (waiting.isEmpty() && !stopping)
                more.wait(&mutex, kIdleWaitMs);
            if (stopping)
                return;
            batch = TakeBatch(&waiting);
        }
        // The batch goes to the driver as its write list has room, so the writes go out back
        // to back; each write's result is that of its pieces.
        QList<FeedPiece> pieces;
        for (int i = 0; i < batch.size(); ++i)
            pieces.append(WritePieces(s, batch.at(i).write, i));
        const QList<Tracked> ended = FeedAndWait(s, pieces);
        const QList<Tracked> results = ItemOutcomes(pieces, ended, batch.size());
        // Answered: a bridge runs for months, and its tracker would keep every write's record.
        for (const Tracked &t : ended) {
            if (t.id)
                s.tracker->Forget(t.kind, t.id);
        }
        QMutexLocker lock(&mutex);
        for (int i = 0; i < batch.size(); ++i) {
            done.append(
                {batch.at(i).topic, ResultOf(results.at(i), batch.at(i).payload, batch.at(i).seq)});
        }
        if (wake)
            wake->Notify();
    }
}
