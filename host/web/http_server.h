// The console's HTTP side: a small server on QTcpServer for the page and the JSON endpoints,
// with QtWebSockets taking over the push connections. Requests are read and checked by
// ReadRequest (http_request.h); this side keeps each client within bounds: what it may send
// (a request, a push frame) and hold open, and what the server does when it runs out of
// descriptors.
#ifndef DVPHOST_WEB_HTTP_SERVER_H
#define DVPHOST_WEB_HTTP_SERVER_H

#include "http_request.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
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
    // Called with every new push client, to send it what it needs at once.
    void SetOnPushClient(std::function<void(QWebSocket *)> f) { onPushClient = std::move(f); }
    void Broadcast(const QByteArray &text);
    int PushClients() const { return clients.size(); }

    // Waits up to ms for the answers already given to reach their clients (at the end, when
    // the event loop runs no more).
    void FlushReplies(int ms);

private:
    void OnConnection();
    void OnAcceptError();
    void OnReadable(QTcpSocket *socket);
    void Send(QTcpSocket *socket, const HttpReply &reply);

    HttpRules rules;
    QTcpServer *tcp = nullptr;
    QWebSocketServer *ws = nullptr;
    QTimer *resume = nullptr;  // accepting again after a failed accept
    int open = 0;              // connections held, push connections among them
    int maxOpen = 0;
    Handler handler;
    std::function<void(QWebSocket *)> onPushClient;
    QList<QWebSocket *> clients;
};

#endif
