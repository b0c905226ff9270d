// The /metrics endpoint: a small HTTP server on a thread of its own, so that it answers
// whichever command runs and whatever that command's main thread waits on. It answers GET
// /metrics and nothing else, and keeps every client within bounds: one request of a bounded
// size, a few clients at a time, each gone a few seconds after it came whether it sent its
// request, read its answer or neither.
#ifndef DVPHOST_METRICS_SERVER_H
#define DVPHOST_METRICS_SERVER_H

#include <QAtomicInt>
#include <QByteArray>
#include <QHostAddress>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <functional>

class MetricsServer : public QThread {
public:
    // Called on the server's thread for every scrape; it must be safe to call from there.
    typedef std::function<QByteArray()> Render;

    explicit MetricsServer(Render render);
    ~MetricsServer() override;

    // Listens on address:port (0: the system chooses); false with the reason when it cannot.
    bool Start(const QHostAddress &address, quint16 port, QString *error);
    quint16 Port() const;
    // Closes every connection and ends the thread; waits a bounded time.
    void Stop();

protected:
    void run() override;

private:
    const Render render;
    QHostAddress address;
    quint16 wantedPort = 0;
    mutable QMutex mutex;
    QWaitCondition listening;
    bool started = false;
    QString listenError;
    quint16 port = 0;
    QAtomicInt osThread;  // see WaitThreadGone
};

#endif
