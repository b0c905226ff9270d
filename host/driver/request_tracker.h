// Follows each write and one-shot read that the user queued until it has an outcome, so that
// every request ends in a report: its result code, its callback, or "dropped" when the driver
// emptied its queue after its station failed (the driver keeps no record of dropped jobs).
#ifndef DVPHOST_REQUEST_TRACKER_H
#define DVPHOST_REQUEST_TRACKER_H

#include "loop_listener.h"
#include "outcome.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QPair>
#include <QVector>
#include <QWaitCondition>

#include <csignal>

class RequestTracker : public LoopListener {
public:
    explicit RequestTracker(bool multiStation);

    int32_t NextId();
    // From here on, the ids the calling thread takes are also added to *ids; nullptr ends it.
    // Lets one front-end tell its own jobs from those of the others that share the tracker.
    void CollectIdsOfThisThread(QVector<int32_t> *ids);
    // Before the export that queues the job is called, then after it returned.
    void Register(int32_t kind, int32_t id, int32_t station, const QString &name);
    void MarkQueued(int32_t kind, int32_t id);
    void Resolve(int32_t kind, int32_t id, Outcome outcome, int code = -1);

    // Waits until every listed job has an outcome, or the deadline passes (those left get
    // Unreported), or *interrupted becomes non-zero (those left get Interrupted), or the link
    // is lost (those left get LinkLost, at once). A job whose
    // station gave up, and that did not go out since, counts as dropped once the loop has found
    // nothing to send or graceMs have passed.
    void WaitAll(const QList<QPair<int32_t, int32_t>> &jobs, qint64 timeoutMs, qint64 graceMs,
                 const volatile sig_atomic_t *interrupted);
    Tracked Get(int32_t kind, int32_t id) const;
    // Drops the record of an ended job, for a process that queues jobs for as long as it runs.
    void Forget(int32_t kind, int32_t id);

    void OnFrameSent(const PlcVar &job) override;
    void OnRetired(const PlcVar &finished, int resultCode, const TryReport &last) override;
    void OnCallback(int32_t clientKind, int32_t clientId, int32_t status) override;
    void OnIdle() override;
    void OnLinkLost(const QString &why) override;
    void OnWithdraw(const QString &why) override;
    void OnInterrupt() override;
    void OnLoopEnd() override;
    QString Label(const PlcVar &job) const override;
    bool JobWaiting() const override;

private:
    typedef QPair<int32_t, int32_t> Key;
    void ResolveLocked(Tracked &t, Outcome outcome, int code);

    const bool multiStation;
    mutable QMutex mutex;
    QWaitCondition changed;
    QMap<Key, Tracked> jobs;
    Key inFlight;  // the job whose frame is on the wire
    int32_t lastId = 0;
    QHash<Qt::HANDLE, QVector<int32_t> *> collectors;  // per thread, while it collects
    bool linkLost = false;
    qint64 seq = 0;
    QElapsedTimer clock;
};

#endif
