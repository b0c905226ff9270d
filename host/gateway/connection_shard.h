// The gateway's connections of one thread: each answered in the order its requests came
// (pipelined ones included), with the bounds that keep one client from costing the others
// anything. The gateway spreads its connections over a few of these, each on a thread of its
// own, so that answers from the local copy go out on the connection's own thread, in parallel,
// and never wait for another connection or for the main thread. A connection carries Modbus TCP
// (MBAP headers) or Modbus RTU frames (unit id, PDU, CRC; RTU over TCP), with the same bounds;
// an RTU connection keeps the RTU slave's silences (other units, broadcasts, bad frames).
#ifndef DVPHOST_GATEWAY_CONNECTION_SHARD_H
#define DVPHOST_GATEWAY_CONNECTION_SHARD_H

#include "mbap_reader.h"
#include "rtu_request_reader.h"

#include <QAtomicInt>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>

class FrontEndFigure;
class RequestAnswerer;
class QTcpSocket;
class QTimer;

// Requests a connection may have waiting; past them its bytes stay unread, so that a client
// sending without pause slows only itself.
const int kMaxWaitingRequests = 16;
// Answer bytes a connection may leave unread before it is closed.
const qint64 kMaxUnreadAnswerBytes = 64 * 1024;

// Bytes an RTU over TCP connection may send that frame nothing, since its last sound request,
// before it is closed: a few frames' worth, far past a stray bad frame.
const qint64 kMaxRtuNoiseBytes = 4 * kRtuMaxFrame;

enum class Framing { Mbap, Rtu };

// The gateway's figures at /metrics: clients connected, requests taken.
FrontEndFigure &GatewayClientsFigure();
FrontEndFigure &GatewayRequestsFigure();

class ConnectionShard : public QObject {
public:
    // open: the connections of every shard, one less for each this one closes.
    ConnectionShard(RequestAnswerer &server, qint64 idleMs, QAtomicInt *open);
    ~ConnectionShard() override;

    // On the shard's thread: takes the accepted socket descriptor as a connection.
    void Adopt(qintptr descriptor, Framing framing);
    // On the shard's thread, before it ends: closes every connection, takes no more.
    void CloseAll();
    // On the shard's thread: the answer to the request a connection waited for.
    void Finished(quint64 id, const MbapRequest &request, const QByteArray &pdu);

private:
    struct Connection {
        quint64 id = 0;
        QTcpSocket *socket = nullptr;
        Framing framing = Framing::Mbap;
        MbapReader reader;
        RtuRequestReader rtu;
        QList<MbapRequest> waiting;
        bool busy = false;  // the head request waits for the line
        qint64 lastActiveMs = 0;
    };

    void OnReadable(quint64 id);
    // The next request of c's stream into *out: MbapReader's Next. An RTU request the slave
    // keeps silent to is taken and passed over.
    MbapReader::Next TakeRequest(Connection &c, MbapRequest *out);
    bool Answered(const MbapRequest &request) const;
    void Close(quint64 id);
    void Serve(Connection &c);
    void Send(Connection &c, const MbapRequest &request, const QByteArray &pdu);
    void CheckIdle();

    RequestAnswerer &server;
    const qint64 idleMs;
    QAtomicInt *const open;
    QTimer *idleTimer = nullptr;
    QHash<quint64, Connection *> connections;
    quint64 nextId = 0;
    QElapsedTimer clock;
    bool closing = false;
};

#endif
