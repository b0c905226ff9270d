// The gateway's Modbus TCP server: it takes the connections and spreads them over a few
// threads (ConnectionShard), and gives the answer to each request, on whichever thread asks:
// from the local copy when it is young enough, otherwise a one-shot read or a write the client
// waits for. What waits for the line runs on worker threads, writes one at a time in the order
// they came so that the last write taken is the last one carried out.
#ifndef DVPHOST_GATEWAY_SERVER_H
#define DVPHOST_GATEWAY_SERVER_H

#include "connection_shard.h"
#include "driver/session.h"
#include "modbus_map.h"
#include "request_answerer.h"

#include <QAtomicInt>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QThreadPool>

class RtuSlave;
struct RtuListen;
class CopyAges;
class PollController;
class QTcpServer;
class QThread;

struct GatewaySettings {
    bool allowWrites = false;
    qint64 maxAgeMs = -1;  // -1: values read since the last completed cycle began
    QMap<int, int> unitMap;
    int maxClients = 100;
    qint64 idleMs = 60000;  // a connection with nothing asked for this long is closed
};

// Once the line is lost and no --max-age was given, how long a value still answers.
const qint64 kLostLineAgeMs = 10000;

class GatewayServer : public QObject, public RequestAnswerer {
public:
    GatewayServer(Session &s, const PollController &controller, CopyAges &ages,
                  const GatewaySettings &settings);
    ~GatewayServer() override;

    bool Listen(const QHostAddress &address, quint16 port, QString *error);
    quint16 Port() const;
    // Also serves the line as a Modbus RTU slave on listen.device; false with the reason.
    bool ListenRtu(const RtuListen &listen, QString *error);
    // Also serves RTU frames over TCP connections there (the same shards and bounds).
    bool ListenRtuTcp(const QHostAddress &address, quint16 port, QString *error);
    quint16 RtuTcpPort() const;
    // Once the line is lost: answers from the copy while it is young enough, 0x0B otherwise.
    void SetLineLost(qint64 atNs);
    // The line is back: only what was read since counts as current.
    void SetLineBack(qint64 atNs);
    // A reload's controller in place of the one given at first (which may go once this returns);
    // the connections stay.
    void SetController(const PollController &next);
    // Closes every connection, then waits for the workers (after the loop has stopped, so that
    // every wait ends).
    void Finish();

    // The station a unit id reaches, or -1 (answered 0x0A).
    int StationOfUnit(int unit) const override;
    AnswerNext Answer(const MbapRequest &request, QByteArray *pdu,
                      const std::function<void(const QByteArray &)> &later) override;

private:
    void Take(qintptr descriptor, Framing framing);
    qint64 FreshSinceNs() const;
    bool LineLost() const;

    // Whose cycles and stations count: asked from the connections' threads, under its mutex, so
    // that a reload can change it.
    qint64 LastCycleStartNs() const;
    bool StationOffline(int32_t station) const;

    Session &s;
    mutable QMutex controllerMutex;
    const PollController *controller;
    CopyAges &ages;
    const GatewaySettings settings;
    QTcpServer *tcp = nullptr;
    QTcpServer *rtuTcp = nullptr;
    QList<QThread *> threads;
    QList<ConnectionShard *> shards;
    int nextShard = 0;
    QThread *rtuThread = nullptr;
    RtuSlave *rtu = nullptr;
    QAtomicInt open;  // connections of every shard
    bool finished = false;
    mutable QMutex lineMutex;
    qint64 lostAtNs = -1;
    qint64 backAtNs = -1;
    QThreadPool reads;
    QThreadPool writes;
};

#endif
