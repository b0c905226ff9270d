// The gateway's Modbus TCP server: its connections, each answered in the order its requests
// came (pipelined ones included), the bounds that keep one client from costing the others
// anything, and the answer to each request: from the local copy when it is young enough,
// otherwise a one-shot read or a write the client waits for. The connections live on the
// main thread; what waits for the line runs on worker threads, writes one at a time in the
// order they came so that the last write taken is the last one carried out.
#ifndef DVPHOST_GATEWAY_SERVER_H
#define DVPHOST_GATEWAY_SERVER_H

#include "driver/session.h"
#include "mbap_reader.h"
#include "modbus_map.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QMap>
#include <QObject>
#include <QThreadPool>

class CopyAges;
class PollController;
class QTcpServer;
class QTcpSocket;
class QTimer;

struct GatewaySettings {
    bool allowWrites = false;
    qint64 maxAgeMs = -1;  // -1: values read since the last completed cycle began
    QMap<int, int> unitMap;
    int maxClients = 100;
    qint64 idleMs = 60000;  // a connection with nothing asked for this long is closed
};

// Requests a connection may have waiting; past them its bytes stay unread, so that a client
// sending without pause slows only itself.
const int kMaxWaitingRequests = 16;
// Answer bytes a connection may leave unread before it is closed.
const qint64 kMaxUnreadAnswerBytes = 64 * 1024;

// Once the line is lost and no --max-age was given, how long a value still answers.
const qint64 kLostLineAgeMs = 10000;

class GatewayServer : public QObject {
public:
    GatewayServer(Session &s, const PollController &controller, CopyAges &ages,
                  const GatewaySettings &settings);
    ~GatewayServer() override;

    bool Listen(const QHostAddress &address, quint16 port, QString *error);
    quint16 Port() const;
    // Once the line is lost: answers from the copy while it is young enough, 0x0B otherwise.
    void SetLineLost(qint64 atNs);
    // The line is back: only what was read since counts as current.
    void SetLineBack(qint64 atNs);
    // Waits for the workers (after the loop has stopped, so that every wait ends).
    void Finish();

    // The station a unit id reaches, or -1 (answered 0x0A).
    int StationOfUnit(int unit) const;

private:
    struct Connection {
        quint64 id = 0;
        QTcpSocket *socket = nullptr;
        MbapReader reader;
        QList<MbapRequest> waiting;
        bool busy = false;  // the head request waits for the line
        qint64 lastActiveMs = 0;
    };

    void OnConnection();
    void OnReadable(quint64 id);
    void Close(quint64 id);
    void Serve(Connection &c);
    // Answers the request now (true), or hands it to a worker (false: the connection waits).
    bool Answer(Connection &c, const MbapRequest &request);
    void Send(Connection &c, const MbapRequest &request, const QByteArray &pdu);
    void Finished(quint64 id, MbapRequest request, QByteArray pdu);
    void CheckIdle();
    qint64 FreshSinceNs() const;

    Session &s;
    const PollController &controller;
    CopyAges &ages;
    const GatewaySettings settings;
    QTcpServer *tcp = nullptr;
    QTimer *idleTimer = nullptr;
    QHash<quint64, Connection *> connections;
    quint64 nextId = 0;
    QElapsedTimer clock;
    qint64 lostAtNs = -1;
    qint64 backAtNs = -1;
    QThreadPool reads;
    QThreadPool writes;
};

#endif
