// The console's HTTP side: a small server on QTcpServer for the page and the JSON endpoints,
// with QtWebSockets taking over the push connections. It applies the rules every request
// must pass before a route sees it:
//   - Host must name this server when it listens on loopback (a page of another site that a
//     DNS name of its own points at 127.0.0.1 gets nothing);
//   - Origin, where a browser sends one on a POST or a push connection, must be this server;
//   - off loopback, every endpoint but the page's files asks for the token.
#ifndef DVPHOST_WEB_HTTP_SERVER_H
#define DVPHOST_WEB_HTTP_SERVER_H

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QUrlQuery>

#include <functional>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

struct HttpRequest {
    QByteArray method;
    QString path;
    QUrlQuery query;
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
    bool tokenGiven = false;  // the right token came with it
};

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
    bool Loopback() const { return loopback; }

    void SetHandler(Handler h) { handler = std::move(h); }
    // Called with every new push client, to send it what it needs at once.
    void SetOnPushClient(std::function<void(QWebSocket *)> f) { onPushClient = std::move(f); }
    void Broadcast(const QByteArray &text);
    int PushClients() const { return clients.size(); }

    // Compares in constant time.
    static bool SameToken(const QByteArray &a, const QByteArray &b);

private:
    void OnConnection();
    void OnReadable(QTcpSocket *socket);
    void Send(QTcpSocket *socket, const HttpReply &reply);
    // The request's fault in words, or empty when it passes the rules above.
    QString Refusal(const HttpRequest &r, bool push, int *status) const;

    const QByteArray token;
    QTcpServer *tcp = nullptr;
    QWebSocketServer *ws = nullptr;
    bool loopback = true;
    QList<QByteArray> allowedHosts;  // "127.0.0.1:8080", "localhost:8080", ...
    Handler handler;
    std::function<void(QWebSocket *)> onPushClient;
    QList<QWebSocket *> clients;
};

#endif
