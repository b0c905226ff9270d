// The communication thread: runs the driver's request/reply loop over the link, as the calling
// contract asks (ComCommunication and DataCom on this one thread only, in turn).
#ifndef DVPHOST_REQUEST_LOOP_H
#define DVPHOST_REQUEST_LOOP_H

#include "driver_loader.h"
#include "link.h"
#include "stats.h"

#include <QAtomicInt>
#include <QList>
#include <QMutex>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>

// Told about what happens on the communication thread; implementations must be thread-safe.
class LoopListener {
public:
    virtual ~LoopListener() = default;
    virtual void OnFrameSent(const PlcVar &job) { Q_UNUSED(job); }
    // A job left its list or rotated (good, or given up): the driver's finished-job record.
    virtual void OnRetired(const PlcVar &finished, int resultCode) { Q_UNUSED(finished); Q_UNUSED(resultCode); }
    virtual void OnCallback(int32_t clientKind, int32_t clientId, int32_t status)
    {
        Q_UNUSED(clientKind); Q_UNUSED(clientId); Q_UNUSED(status);
    }
    // ComCommunication had nothing to send.
    virtual void OnIdle() {}
};

inline bool IsGoodResult(int code) { return code == 1 || code == 100; }
inline bool IsGiveUpResult(int code) { return code != 0 && !IsGoodResult(code); }

class RequestLoop : public QThread {
public:
    RequestLoop(const DriverApi &api, ComInfo *info, const LinkSettings &link, bool trace);
    ~RequestLoop() override;

    void AddListener(LoopListener *listener) { listeners.append(listener); }

    // Starts the thread, which opens the link; false (with the reason) when it cannot.
    bool Start(QString *error);
    // Ends the loop after the exchange in progress and waits for the thread.
    void Stop();
    // New user work was queued: stop idling.
    void Wake();
    // Sends nothing before this many milliseconds from now (poll --interval).
    void HoldFor(int ms);
    // True once the link has failed for good; the loop has then ended.
    bool LinkLost(QString *why) const;
    // True when the link was opened (the loop ran).
    bool Opened() const;
    // Figures so far; complete once Stop() has returned.
    Stats TakeStats() const;

    // The driver's callback lands here (any thread the driver calls it on).
    static void DriverCallback(int32_t tag, int32_t clientKind, int32_t clientId, int32_t status);

protected:
    void run() override;

private:
    void Trace(const QString &line) const;
    QString Timestamp(qint64 ns) const;

    const DriverApi api;
    ComInfo *const comInfo;
    const LinkSettings linkSettings;
    const bool trace;
    QList<LoopListener *> listeners;

    mutable QMutex mutex;
    QWaitCondition wakeUp;
    QWaitCondition opened;
    bool openDone = false;
    bool openOk = false;
    bool wakePending = false;
    QString linkError;
    bool lost = false;
    qint64 holdUntilNs = 0;
    QAtomicInt stopping;
    Stats stats;
    QStringList pendingTrace;
    QElapsedTimer clock;
};

#endif
