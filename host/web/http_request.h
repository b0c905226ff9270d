// How the console reads one request from what a connection has sent so far, apart from any
// socket so that it can be tested and fuzzed alone: the request line and headers, the rules
// every request must pass before a route sees it, and the body's framing.
//   - Host must name this server when it listens on loopback (a page of another site that a
//     DNS name of its own points at 127.0.0.1 gets nothing); on port 80 a browser leaves the
//     port out;
//   - Origin, where a browser sends one on a POST or a push connection, must be this server;
//   - off loopback, every endpoint but the page's files asks for the token;
//   - the token counts in the X-Write-Token header only, but for the push connection, which a
//     browser cannot give headers, where ?token= counts as well.
#ifndef DVPHOST_WEB_HTTP_REQUEST_H
#define DVPHOST_WEB_HTTP_REQUEST_H

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrlQuery>

struct HttpRequest {
    QByteArray method;
    QString path;
    QUrlQuery query;
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
    bool tokenGiven = false;  // the right token came with it
};

// The longest head (request line and headers) and body taken.
const int kMaxRequestHead = 16 * 1024;
const int kMaxRequestBody = 64 * 1024;
// The most a connection has to hold before its request can be read whole.
const int kMaxRequestBytes = kMaxRequestHead + 4 + kMaxRequestBody;

struct HttpRules {
    QByteArray token;
    bool loopback = true;
    QList<QByteArray> allowedHosts;  // "127.0.0.1:8080", "localhost:8080", ...
};

// The Host values that name a server listening on host (as a URL writes it: "127.0.0.1",
// "[::1]") at port: every loopback name, and on port 80 each of them without the port too.
QList<QByteArray> AllowedHosts(const QByteArray &host, quint16 port);

struct RequestRead {
    enum Kind {
        More,     // not whole yet
        Refused,  // answer status with reason and close
        Request,  // a whole request: headBytes + bodyBytes of the input are it
        Push,     // an upgrade to the push channel: its headBytes are the handshake
    };
    Kind kind = More;
    int status = 0;
    QString reason;
    int headBytes = 0;
    int bodyBytes = 0;
};

// Reads received (the start of what a connection sent) into r. More only while received is
// shorter than kMaxRequestBytes.
RequestRead ReadRequest(const QByteArray &received, const HttpRules &rules, HttpRequest *r);

// The reason phrase of a status the servers answer with ("Not Found"), "Error" for another.
QByteArray HttpStatusText(int status);

#endif
