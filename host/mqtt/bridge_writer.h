// Carries out the writes that arrive on /set topics, in the order they arrived, each exactly
// once: queued to the driver as one job, followed by the request tracker until it has an
// outcome. Runs on its own thread so that polling and publishing go on meanwhile.
#ifndef DVPHOST_BRIDGE_WRITER_H
#define DVPHOST_BRIDGE_WRITER_H

#include "bridge_points.h"
#include "commands/command_steps.h"

#include <QList>
#include <QMutex>
#include <QWaitCondition>

#include <thread>

class Wakeup;

// The value's topic, not its place in the list: a reload may change the list while the write
// is under way, and the result still goes to the topic the write came on.
struct BridgeWrite {
    QString topic;
    TypedWrite write;
    QByteArray payload;
    qint64 seq = 0;
};

struct BridgeWriteDone {
    QString topic;
    WriteResult result;
};

// Its thread is a joined std::thread, as the request loop's is, so that none outlives Stop().
class BridgeWriter {
public:
    explicit BridgeWriter(Session &session) : s(session) {}
    ~BridgeWriter() { Stop(); }
    BridgeWriter(const BridgeWriter &) = delete;
    BridgeWriter &operator=(const BridgeWriter &) = delete;

    // Starts the thread; false when the system has none to give.
    bool Start();
    // False when too many writes wait already.
    bool Queue(const BridgeWrite &w);
    QList<BridgeWriteDone> TakeDone();
    // Notified when a result is there to take: set before Start.
    void SetWakeup(const Wakeup *w) { wake = w; }
    // Finishes the writes under way; those not begun are reported dropped.
    void Stop();

private:
    void run();

    Session &s;
    QMutex mutex;
    QWaitCondition more;
    const Wakeup *wake = nullptr;
    QList<BridgeWrite> waiting;
    QList<BridgeWriteDone> done;
    bool stopping = false;
    std::thread thread;
};

// The bridge's words for an outcome: confirmed, given-up, dropped, refused, ...
WriteResult ResultOf(const Tracked &t, const QByteArray &payload, qint64 seq);

#endif
