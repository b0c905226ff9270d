// The console's HTTP side: a small server on QTcpServer for the page and the JSON endpoints,
// with QtWebSockets taking over the push connections. Requests are read and checked by
// ReadRequest (http_request.h); this side keeps each client within bounds: what it may send
// (a request, a push frame) and hold open, and what the server does when it runs out of
// descriptors.
#ifndef DVPHOST_WEB_HTTP_SERVER_H
#define DVPHOST_WEB_HTTP_SERVER_H

#include "http_request.h"
#include "push_slots.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>

#include <functional>

class QTcpServer;
class QTcpSocket;
class QTimer;
class QWebSocket;
class QWebSocketServer;

struct HttpReply {
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
};

// {"error": message} with the status.
HttpReply ErrorReply(int status, const QString &message);

class HttpServer : public QObject {
public:
    typedef std::function<void(const HttpReply &)> Respond;
    // A route answers now or later through respond (at most once).
    typedef std::function<void(const HttpRequest &, const Respond &)> Handler;

    HttpServer(const QString &token, QObject *parent = nullptr);
    ~HttpServer() override;

    bool Listen(const QHostAddress &address, quint16 port, QString *error);
    quint16 Port() const;
    bool Loopback() const { return rules.loopback; }

    void SetHandler(Handler h) { handler = std::move(h); }
    // Builds a push message of a kind for one client, at the moment that client can take it.
    typedef std::function<QByteArray(PushKind, PushSlots *)> PushBuilder;
    void SetPushBuilder(PushBuilder b) { builder = std::move(b); }
    // The most push clients at once (no more than the connections, unless set); the next one
    // is refused (503).
    void SetMaxPushClients(int n) { maxPush = n; }
    // Where a word on a dropped push client goes (stderr).
    void SetOnNote(std::function<void(const QString &)> f) { note = std::move(f); }
    // There is a newer one of this kind: every push client gets it once it has taken what it
    // has. A client is sent both kinds when it connects.
    void Push(PushKind kind);
    int PushClients() const { return clients.size(); }

    // Waits up to ms for the answers already given to reach their clients (at the end, when
    // the event loop runs no more).
    void FlushReplies(int ms);

private:
    void OnConnection();
    void OnAcceptError();
    void OnReadable(QTcpSocket *socket);
    void Send(QTcpSocket *socket, const HttpReply &reply);
    // Counts a push connection from its handshake until it goes.
    void HoldPush(QTcpSocket *socket);
    void AddPushClient(QWebSocket *c);
    // Sends the client's next message if its socket has nothing left to write.
    void Flush(QWebSocket *c);
    void DropStalled();

    struct PushClient {
        QTcpSocket *socket = nullptr;  // the connection under it, whose buffer is watched
        PushSlots waiting;
    };

    HttpRules rules;
    QTcpServer *tcp = nullptr;
    QWebSocketServer *ws = nullptr;
    QTimer *resume = nullptr;  // accepting again after a failed accept
    int open = 0;              // connections held, push connections among them
    int maxOpen = 0;
    int pushHeld = 0;          // push connections, from the handshake on
    int maxPush = 0;  // set to the connection cap
    Handler handler;
    PushBuilder builder;
    std::function<void(const QString &)> note;
    QHash<QWebSocket *, PushClient> clients;
    QElapsedTimer clock;
};

#endif
