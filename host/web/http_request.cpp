/*
 * Decides from the bytes received so far whether they hold a whole request, and parses and checks
 * it if so. ReadRequest keeps nothing between calls: it starts again from the request's first byte
 * each time, and a result that is neither Request, Push nor Refused means more bytes are needed.
 * The host, origin and token rules run as soon as the head is complete, before the body is looked
 * at.
 */
#include "http_request.h"

#include <QUrl>

namespace {

// Compares in constant time.
bool SameToken(const QByteArray &a, const QByteArray &b)
{
    // Two empty tokens do not match; otherwise a request without the header would pass under rules
    // that hold no token.
    if (a.size() != b.size() || a.isEmpty())
        return false;
    // Differences are gathered over all bytes instead of stopping at the first, so the time taken
    // does not depend on where they lie.
    unsigned char diff = 0;
    for (int i = 0; i < a.size(); ++i)
        diff |= uchar(a.at(i)) ^ uchar(b.at(i));
    return diff == 0;
}

// Parses the request line and headers of head (which ends with the blank line).
bool ParseHead(const QByteArray &head, HttpRequest *r)
{
    // Splitting at the line feed leaves a carriage return on each line, which trimmed() takes off.
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    if (first.size() != 3 || !first.at(2).startsWith("HTTP/1."))
        return false;
    r->method = first.at(0);
    const QUrl url(QString::fromLatin1(first.at(1)));
    if (!url.isValid() || !first.at(1).startsWith('/'))
        return false;
    r->path = url.path();
    r->query = QUrlQuery(url.query());
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray l = lines.at(i).trimmed();
        if (l.isEmpty())
            continue;
        const int colon = l.indexOf(':');
        // No colon (-1) or nothing before it (0) makes the whole request invalid, not just this
        // line.
        if (colon <= 0)
            return false;
        // Names are stored in lower case, so lookups must use lower case as well. Only the first
        // colon splits: "Host: localhost:8080" keeps its port.
        r->headers.insert(l.left(colon).trimmed().toLower(), l.mid(colon + 1).trimmed());
    }
    return true;
}

RequestRead Refuse(int status, const QString &reason)
{
    RequestRead out;
    out.kind = RequestRead::Refused;
    out.status = status;
    out.reason = reason;
    return out;
}

// The request's fault in words, or empty when it passes the rules.
QString Refusal(const HttpRequest &r, const HttpRules &rules, bool push, int *status)
{
    const QByteArray host = r.headers.value("host");
    if (host.isEmpty()) {
        *status = 400;
        return QStringLiteral("a Host header is required");
    }
    // The port is part of the comparison, as AllowedHosts puts it in each name. Beyond loopback
    // this test is skipped and the token rule below takes over for the API and the push
    // connection.
    if (rules.loopback && !rules.allowedHosts.contains(host.toLower())) {
        *status = 403;
        return QStringLiteral("Host %1 is not this console; open it as http://%2/")
            .arg(QString::fromLatin1(host), QString::fromLatin1(rules.allowedHosts.value(0)));
    }
    const QByteArray origin = r.headers.value("origin");
    if ((push || r.method == "POST") && !origin.isEmpty() && origin != "http://" + host) {
        *status = 403;
        return QStringLiteral(
                   "requests from %1 are refused: only this console's own page may send them")
            .arg(QString::fromLatin1(origin));
    }
    const bool api = push || r.path.startsWith(QLatin1String("/api/"));
    // The page's own files need no token even beyond loopback.
    if (!rules.loopback && api && !r.tokenGiven) {
        *status = 401;
        return QStringLiteral(
            "this console listens beyond loopback: give the token printed at start-up "
            "(X-Write-Token header, or ?token= on the push connection)");
    }
    return QString();
}

}  // namespace

// For host "console" and port 8080 this gives four names, each ending in ":8080"; port 80 gives
// eight, with and without the port. Order matters: Refusal suggests the first one to the user.
QList<QByteArray> AllowedHosts(const QByteArray &host, quint16 port)
{
    QList<QByteArray> names = {"127.0.0.1", "localhost", "[::1]"};
    if (!names.contains(host.toLower()))
        names.append(host.toLower());
    QList<QByteArray> out;
    const QByteArray p = QByteArray::number(port);
    for (const QByteArray &n : names)
        out.append(n + ':' + p);
    // A browser leaves the default port out of Host.
    if (port == 80)
        out.append(names);
    return out;
}

RequestRead ReadRequest(const QByteArray &received, const HttpRules &rules, HttpRequest *r)
{
    // The search covers a limited stretch, so a blank line that starts beyond kMaxRequestHead
    // bytes is not found, however much has arrived.
    const int end = received.left(kMaxRequestHead + 4).indexOf("\r\n\r\n");
    if (end < 0) {
        if (received.size() > kMaxRequestHead)
            return Refuse(
                431, QStringLiteral("request headers longer than %1 bytes").arg(kMaxRequestHead));
        return RequestRead();
    }
    *r = HttpRequest();
    if (!ParseHead(received.left(end + 2), r))
        return Refuse(400, QStringLiteral("not an HTTP/1.x request"));
    const bool push = r->path == QLatin1String("/ws");
    // The token in the query counts for /ws alone, since a browser's WebSocket cannot set headers
    // of its own.
    r->tokenGiven =
        SameToken(r->headers.value("x-write-token"), rules.token)
        || (push
            && SameToken(r->query.queryItemValue(QStringLiteral("token")).toLatin1(), rules.token));
    int status = 0;
    const QString refusal = Refusal(*r, rules, push, &status);
    if (!refusal.isEmpty())
        return Refuse(status, refusal);
    RequestRead out;
    out.headBytes = end + 4;
    if (push) {
        if (r->headers.value("upgrade").toLower() != "websocket")
            return Refuse(400, QStringLiteral("/ws takes a WebSocket connection"));
        out.kind = RequestRead::Push;
        return out;
    }
    // Without a Content-Length a GET counts as having no body. A POST must give one, as nothing
    // else here tells where its body ends.
    qint64 length = 0;
    if (r->headers.contains("content-length")) {
        bool ok = false;
        length = r->headers.value("content-length").toLongLong(&ok);
        if (!ok || length < 0)
            return Refuse(400, QStringLiteral("bad Content-Length"));
    } else if (r->method == "POST") {
        return Refuse(411, QStringLiteral("a POST needs a Content-Length"));
    }
    if (r->headers.contains("transfer-encoding"))
        return Refuse(400, QStringLiteral("chunked bodies are not taken; send a Content-Length"));
    // Judged by the announced length, so an oversized body is not waited for. The limit also
    // bounds the value before the cast to int below.
    if (length > kMaxRequestBody)
        return Refuse(413, QStringLiteral("body longer than %1 bytes").arg(kMaxRequestBody));
    // Part of the body is still to come: kind stays at its default and the caller asks again with
    // more bytes.
    if (received.size() < out.headBytes + length)
        return out;
    out.kind = RequestRead::Request;
    out.bodyBytes = int(length);
    r->body = received.mid(out.headBytes, out.bodyBytes);
    return out;
}

// A status without a line here goes out as "Error", so a newly used one needs its own case.
QByteArray HttpStatusText(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    }
    return "Error";
}
