// The console's request reading with any bytes a client may send: the request line, headers,
// the Host/Origin/token rules, body framing and the upgrade to the push channel. Besides
// memory safety: a request's framing never depends on what follows it, a prefix of what is
// not whole yet is not whole either, what is taken stays within the input and the caps, and
// the longest input a connection holds always gets an answer.
#include "fuzz_support.h"

#include "web/http_request.h"

namespace {

const QByteArray kToken = "00112233445566778899aabbccddeeff";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    HttpRules rules;
    rules.token = kToken;
    rules.loopback = in.ConsumeBool();
    rules.allowedHosts = AllowedHosts(in.ConsumeBool() ? "127.0.0.1" : "[::1]",
                                      in.ConsumeBool() ? 80 : in.ConsumeIntegral<quint16>());
    // Padding past the head makes inputs as long as a connection may hold without a long seed.
    const size_t pad =
        in.ConsumeBool() ? in.ConsumeIntegralInRange<size_t>(0, kMaxRequestBytes) : 0;
    const std::string rest = in.ConsumeRemainingBytesAsString();
    QByteArray received(rest.data(), int(rest.size()));
    received.append(QByteArray(int(pad), 'x'));

    HttpRequest r;
    const RequestRead read = ReadRequest(received, rules, &r);
    switch (read.kind) {
    case RequestRead::More:
        FUZZ_CHECK(received.size() < kMaxRequestBytes, "%d bytes held and still not whole",
                   received.size());
        break;
    case RequestRead::Refused:
        FUZZ_CHECK(read.status >= 400 && read.status < 500 && !read.reason.isEmpty(),
                   "refused with %d and no reason", read.status);
        break;
    case RequestRead::Push:
        FUZZ_CHECK(r.path == QLatin1String("/ws"), "push on another path");
        FUZZ_CHECK(rules.loopback || r.tokenGiven, "push beyond loopback without the token");
        break;
    case RequestRead::Request:
        FUZZ_CHECK(read.headBytes > 0 && read.headBytes <= kMaxRequestHead + 4, "head of %d bytes",
                   read.headBytes);
        FUZZ_CHECK(read.bodyBytes >= 0 && read.bodyBytes <= kMaxRequestBody
                       && r.body.size() == read.bodyBytes
                       && read.headBytes + read.bodyBytes <= received.size(),
                   "body of %d bytes (%d taken) in %d", read.bodyBytes, r.body.size(),
                   received.size());
        FUZZ_CHECK(r.body == received.mid(read.headBytes, read.bodyBytes), "body not the input's");
        break;
    }
    if (r.tokenGiven)
        FUZZ_CHECK(r.headers.value("x-write-token") == kToken || r.path == QLatin1String("/ws"),
                   "token taken from the query of %s", qPrintable(r.path));

    // What follows does not change a request already whole, nor a refusal.
    if (read.kind != RequestRead::More) {
        HttpRequest again;
        const RequestRead more = ReadRequest(received + "GET / HTTP/1.1\r\n\r\n", rules, &again);
        FUZZ_CHECK(more.kind == read.kind && more.status == read.status
                       && more.headBytes == read.headBytes && more.bodyBytes == read.bodyBytes,
                   "framing changed by the bytes after it");
    } else if (!received.isEmpty()) {
        HttpRequest part;
        FUZZ_CHECK(ReadRequest(received.left(received.size() / 2), rules, &part).kind
                       == RequestRead::More,
                   "a prefix of an unfinished request is whole");
    }
    return 0;
}
