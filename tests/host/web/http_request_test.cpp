// The console's request reading: which Host names the server, where the token counts, and how
// a request's end is found.
#include "web/http_request.h"

#include <gtest/gtest.h>

namespace {

// Of 32 characters. The near miss further down keeps the first 31 and changes the last, so a
// comparison that stopped early would let it through.
const QByteArray kToken = "0123456789abcdef0123456789abcdef";

HttpRules Rules(quint16 port, bool loopback = true)
{
    HttpRules r;
    r.token = kToken;
    r.loopback = loopback;
    r.allowedHosts = AllowedHosts("127.0.0.1", port);
    return r;
}

// extra must be whole header lines, each ending in CRLF, because the CRLF added after it is the
// blank line that closes the head.
QByteArray Get(const QByteArray &target, const QByteArray &host, const QByteArray &extra = "")
{
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n";
}

TEST(HttpRequest, HostNamesThisServerWithThePortBrowsersSend)
{
    struct Case {
        quint16 port;
        QByteArray host;
        bool taken;
    } cases[] = {
        {80, "127.0.0.1", true},  // a browser leaves the default port out
        {80, "localhost", true},
        {80, "[::1]", true},
        {80, "127.0.0.1:80", true},
        {80, "LOCALHOST:80", true},
        {80, "evil.example", false},
        {8080, "127.0.0.1", false},
        {8080, "127.0.0.1:8080", true},
        {8080, "127.0.0.1:80", false},
        {8080, "evil.example:8080", false},
    };
    for (const Case &c : cases) {
        HttpRequest r;
        const RequestRead read = ReadRequest(Get("/api/state", c.host), Rules(c.port), &r);
        EXPECT_EQ(read.kind, c.taken ? RequestRead::Request : RequestRead::Refused)
            << c.port << " " << c.host.constData();
        EXPECT_EQ(read.status, c.taken ? 0 : 403);
    }
}

TEST(HttpRequest, TokenCountsInTheHeaderAndOnlyThePushConnectionTakesItInTheQuery)
{
    // A request for /ws must ask for the upgrade: without these headers it is refused with 400, as
    // the framing cases show.
    const QByteArray host = "127.0.0.1:8080";
    const QByteArray push = "Upgrade: websocket\r\nConnection: Upgrade\r\n";
    struct Case {
        QByteArray request;
        bool tokenGiven;
    } cases[] = {
        {"POST /api/write?token=" + kToken + " HTTP/1.1\r\nHost: " + host
             + "\r\nContent-Length: 0\r\n\r\n",
         false},
        {"POST /api/write HTTP/1.1\r\nHost: " + host + "\r\nX-Write-Token: " + kToken
             + "\r\nContent-Length: 0\r\n\r\n",
         true},
        {Get("/api/state?token=" + kToken, host), false},
        {Get("/ws?token=" + kToken, host, push), true},
        {Get("/ws", host, push + "X-Write-Token: " + kToken + "\r\n"), true},
        {Get("/ws?token=" + kToken.left(31) + "0", host, push), false},
        {Get("/api/state", host, "X-Write-Token: \r\n"), false},
    };
    for (const Case &c : cases) {
        HttpRequest r;
        // The result is ignored on purpose: what counts is tokenGiven, which is false for a
        // missing, wrong or empty token and for one in the query of anything but /ws.
        ReadRequest(c.request, Rules(8080), &r);
        EXPECT_EQ(r.tokenGiven, c.tokenGiven) << c.request.constData();
    }
    // Beyond loopback the state asks for it: in the query it is refused.
    HttpRequest r;
    EXPECT_EQ(
        ReadRequest(Get("/api/state?token=" + kToken, "192.0.2.1:8080"), Rules(8080, false), &r)
            .status,
        401);
    // The same token in the same place as above, but on the push connection, where it is accepted.
    // The result is then Push, not Request.
    EXPECT_EQ(
        ReadRequest(Get("/ws?token=" + kToken, "192.0.2.1:8080", push), Rules(8080, false), &r)
            .kind,
        RequestRead::Push);
}

TEST(HttpRequest, FramingFindsTheEndOrRefuses)
{
    // Left without its closing blank line, so that each case can add its own headers and end the
    // head itself.
    const QByteArray post = "POST /api/write HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n";
    // status is 0 unless the request is refused, and consumed matters for a complete request
    // alone. With Content-Length 4 and abcdEXTRA, head and body take 69 + 4 = 73 bytes and EXTRA
    // stays unread. A length of 65537 is refused with 413 before any body arrives, while one too
    // long for a 64-bit integer is a malformed 400.
    struct Case {
        QByteArray in;
        RequestRead::Kind kind;
        int status;
        int consumed;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n", RequestRead::More, 0, 0},
        {post + "Content-Length: 4\r\n\r\nab", RequestRead::More, 0, 0},
        {post + "Content-Length: 4\r\n\r\nabcdEXTRA", RequestRead::Request, 0,
         int((post + "Content-Length: 4\r\n\r\nabcd").size())},
        {post + "\r\n", RequestRead::Refused, 411, 0},
        {post + "Content-Length: -1\r\n\r\n", RequestRead::Refused, 400, 0},
        {post + "Content-Length: 99999999999999999999\r\n\r\n", RequestRead::Refused, 400, 0},
        {post + "Content-Length: 65537\r\n\r\n", RequestRead::Refused, 413, 0},
        {post + "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", RequestRead::Refused,
         400, 0},
        {"GET / HTTP/2\r\nHost: 127.0.0.1:8080\r\n\r\n", RequestRead::Refused, 400, 0},
        {"GET / HTTP/1.1\r\n\r\n", RequestRead::Refused, 400, 0},
        {"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", RequestRead::Refused, 400, 0},
        {QByteArray(kMaxRequestHead + 1, 'a'), RequestRead::Refused, 431, 0},
    };
    for (const Case &c : cases) {
        HttpRequest r;
        const RequestRead read = ReadRequest(c.in, Rules(8080), &r);
        EXPECT_EQ(read.kind, c.kind) << c.in.left(80).constData();
        EXPECT_EQ(read.status, c.status) << c.in.left(80).constData();
        // The sizes and the body are checked for a complete request alone. Adding both sizes tells
        // the caller where the next request would begin.
        if (c.kind == RequestRead::Request) {
            EXPECT_EQ(read.headBytes + read.bodyBytes, c.consumed);
            EXPECT_EQ(r.body, "abcd");
        }
    }
}

}  // namespace
