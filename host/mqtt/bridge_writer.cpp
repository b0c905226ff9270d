#include "bridge_writer.h"

#include <system_error>

namespace {

const int kMostWaiting = 10000;
// Well below the driver's write list cap, past which it takes no more.
const int kBatch = 256;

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
        done.append({w.point, r});
    }
    waiting.clear();
}

void BridgeWriter::run()
{
    const qint64 bound = JobBoundMs(*s.options);
    for (;;) {
        QList<BridgeWrite> batch;
        {
            QMutexLocker lock(&mutex);
            while (waiting.isEmpty() && !stopping)
                more.wait(&mutex, 100);
            if (stopping)
                return;
            batch = TakeBatch(&waiting);
        }
        // The whole batch is queued at once, so the driver sends them back to back.
        QList<QPair<int32_t, int32_t>> keys;
        for (const BridgeWrite &w : batch) {
            const int32_t id = s.tracker->NextId();
            const VarAddress &a = w.write.raw.address;
            s.tracker->Register(KindWrite, id, a.station, ItemName(w.write.item));
            if (QueueWriteJob(s, w.write, 0, a.count, id) == 0)
                s.tracker->Resolve(KindWrite, id, Outcome::Refused);
            else
                s.tracker->MarkQueued(KindWrite, id);
            keys.append(qMakePair(KindWrite, id));
        }
        s.loop->Wake();
        s.tracker->WaitAll(keys, qint64(keys.size() + 2) * bound + 2000, bound, s.interrupted);
        QMutexLocker lock(&mutex);
        for (int i = 0; i < batch.size(); ++i) {
            const Tracked t = s.tracker->Get(keys.at(i).first, keys.at(i).second);
            done.append({batch.at(i).point, ResultOf(t, batch.at(i).payload, batch.at(i).seq)});
        }
    }
}
