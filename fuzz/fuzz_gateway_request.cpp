// The gateway's request reading with any bytes a Modbus TCP client may send, cut into pieces
// as the network may deliver them: MBAP headers, PDUs, pipelined and split requests. Besides
// memory safety: the requests taken do not depend on how the bytes were cut, a malformed
// stream stays malformed, and every request read as sound names elements inside its area,
// carries one value per element for a write, and gets an answer that fits a PDU. The same bytes
// as a Modbus RTU master's on the RTU slave's line: the requests taken do not depend on the cuts
// either, each is as sound, and the reader never holds more than two frames; and as an RTU over
// TCP client's, where what has come so far stands for the line's silence.
#include "fuzz_support.h"

#include "gateway/mbap_reader.h"
#include "gateway/modbus_map.h"
#include "gateway/rtu_request_reader.h"

#include <vector>

namespace {

struct Taken {
    std::vector<MbapRequest> requests;
    bool malformed = false;
};

void Drain(MbapReader &r, Taken *t)
{
    MbapRequest req;
    QString why;
    for (;;) {
        const MbapReader::Next next = r.Take(&req, &why);
        if (next == MbapReader::Next::Request) {
            FUZZ_CHECK(!t->malformed, "a request after the stream was malformed");
            t->requests.push_back(req);
            continue;
        }
        if (next == MbapReader::Next::Malformed) {
            FUZZ_CHECK(!why.isEmpty(), "malformed without a reason");
            t->malformed = true;
        }
        return;
    }
}

void CheckRequest(const MbapRequest &m)
{
    FUZZ_CHECK(m.pdu.size() >= 1 && m.pdu.size() <= 253, "a PDU of %d bytes", m.pdu.size());
    const GatewayRequest r = ReadRequestPdu(m.pdu);
    if (r.verdict == GatewayRequest::Verdict::Exception) {
        FUZZ_CHECK(r.exception >= 1 && r.exception <= 3, "exception %d", r.exception);
        return;
    }
    if (r.verdict != GatewayRequest::Verdict::Ok)
        return;
    FUZZ_CHECK(r.count >= 1 && r.index >= 0 && r.index + r.count <= AreaElementCount(r.areaType),
               "elements %d+%d outside area %d", r.index, r.count, r.areaType);
    const bool write = r.kind == RequestKind::WriteBits || r.kind == RequestKind::WriteRegisters;
    FUZZ_CHECK(write ? r.values.size() == r.count : r.values.isEmpty(), "%d values for %d",
               r.values.size(), r.count);
    if (write) {
        FUZZ_CHECK(r.areaType != AreaX, "a write to the inputs");
        FUZZ_CHECK(WriteAnswerPdu(m.pdu).size() == 5, "a write answer not 5 bytes");
    } else {
        const QByteArray answer = ReadAnswerPdu(r, QList<int64_t>());
        FUZZ_CHECK(answer.size() <= 253 && uint8_t(answer.at(1)) == answer.size() - 2,
                   "a read answer of %d bytes", answer.size());
    }
}

// The RTU requests in stream, fed in the pieces cuts gives (each at most a frame, as the
// slave reads), then the silence after them. Over TCP the end of each piece stands for the
// silence where only the silence can decide, as the gateway's RTU over TCP connections do;
// either way every byte fed since the last sound request is held or counted as dropped.
std::vector<MbapRequest> RtuRequests(const QByteArray &stream, const std::vector<size_t> &cuts,
                                     bool overTcp = false)
{
    std::vector<MbapRequest> out;
    RtuRequestReader reader;
    MbapRequest req;
    int at = 0;
    int soundEnd = 0;  // where the last sound request ended
    size_t next = 0;
    auto sound = [&](const MbapRequest &r) {
        out.push_back(r);
        soundEnd = at - reader.Held();
        FUZZ_CHECK(reader.Dropped() == 0, "%lld bytes dropped after a sound request",
                   static_cast<long long>(reader.Dropped()));
    };
    while (at < stream.size()) {
        const int piece = next < cuts.size() ? int(cuts[next++]) : kRtuMaxFrame;
        reader.Feed(stream.mid(at, qBound(1, piece, kRtuMaxFrame)));
        at = qMin(stream.size(), at + qBound(1, piece, kRtuMaxFrame));
        while (reader.Take(&req))
            sound(req);
        if (overTcp && reader.WaitsForSilence() && reader.Silence(&req))
            sound(req);
        FUZZ_CHECK(reader.Held() <= 2 * kRtuMaxFrame, "%d bytes held", reader.Held());
        FUZZ_CHECK(reader.Dropped() + reader.Held() == at - soundEnd,
                   "%lld dropped and %d held of %d fed", static_cast<long long>(reader.Dropped()),
                   reader.Held(), at - soundEnd);
    }
    if (reader.Silence(&req))
        out.push_back(req);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    std::vector<size_t> cuts;
    const size_t pieces = in.ConsumeIntegralInRange<size_t>(0, 16);
    for (size_t i = 0; i < pieces; ++i)
        cuts.push_back(in.ConsumeIntegralInRange<size_t>(0, 300));
    const std::string rest = in.ConsumeRemainingBytesAsString();
    const QByteArray stream(rest.data(), int(rest.size()));

    Taken whole;
    MbapReader once;
    once.Feed(stream);
    Drain(once, &whole);

    Taken cut;
    MbapReader reader;
    int at = 0;
    for (size_t c : cuts) {
        reader.Feed(stream.mid(at, int(c)));
        at = qMin(stream.size(), at + int(c));
        Drain(reader, &cut);
    }
    reader.Feed(stream.mid(at));
    Drain(reader, &cut);

    FUZZ_CHECK(whole.malformed == cut.malformed, "malformed %d whole, %d cut", whole.malformed,
               cut.malformed);
    FUZZ_CHECK(whole.requests.size() == cut.requests.size(), "%zu requests whole, %zu cut",
               whole.requests.size(), cut.requests.size());
    for (size_t i = 0; i < whole.requests.size(); ++i) {
        const MbapRequest &a = whole.requests[i], &b = cut.requests[i];
        FUZZ_CHECK(a.transaction == b.transaction && a.unit == b.unit && a.pdu == b.pdu,
                   "request %zu differs with the cuts", i);
        CheckRequest(a);
    }

    const std::vector<MbapRequest> rtuWhole = RtuRequests(stream, {});
    const std::vector<MbapRequest> rtuCut = RtuRequests(stream, cuts);
    FUZZ_CHECK(rtuWhole.size() == rtuCut.size(), "%zu RTU requests whole, %zu cut", rtuWhole.size(),
               rtuCut.size());
    for (size_t i = 0; i < rtuWhole.size() && i < rtuCut.size(); ++i) {
        FUZZ_CHECK(rtuWhole[i].unit == rtuCut[i].unit && rtuWhole[i].pdu == rtuCut[i].pdu,
                   "RTU request %zu differs with the cuts", i);
        CheckRequest(rtuWhole[i]);
    }
    for (const MbapRequest &r : RtuRequests(stream, cuts, true))
        CheckRequest(r);
    return 0;
}
