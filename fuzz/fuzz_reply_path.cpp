// The request/reply loop against hostile replies: lists filled with jobs made from the input
// (any area, address, station, count, direction, ready-made or converted), then rounds of
// ComCommunication and DataCom with replies that are arbitrary bytes, near-valid frames
// (right station, function and LRC, fuzzed data, one character changed, exception replies)
// and arbitrary reported lengths, null included. The host changes settings and queues work
// between rounds, and the callback queues a one-shot read now and then, as a host does.
#include "core/test_access.h"
#include "fuzz_support.h"

#include "lists/registration.h"
#include "protocol/area_table.h"

#include <array>
#include <cstring>

using namespace dvp;
// A reply the driver accepts for a write must echo the request (station, function, address and
// value or quantity). Built with 0 to leave that check out, e.g. to fuzz a driver that does not
// compare the echo yet.
#ifndef DVP_FUZZ_WRITE_ECHO
#define DVP_FUZZ_WRITE_ECHO 1
#endif

using namespace fuzz;

namespace {

Delta_DVP_Series *g_driver = nullptr;
int g_callbacks = 0;

void Callback(int32_t tag, int32_t, int32_t, int32_t status)
{
    FUZZ_CHECK(tag == 77, "callback tag %d", tag);
    FUZZ_CHECK(status == 1 || status == 2, "callback status %d", status);
    // A host's requester asks again from its callback; the lists are unlocked by now.
    if (g_driver && (++g_callbacks % 3) == 0) {
        PlcVar v;
        v.areaType = AreaD;
        v.addressText = QStringLiteral("9990");
        v.count = 20;
        v.clientKind = 3;
        v.clientId = g_callbacks;
        v.ownerNode = dvp::Access(*g_driver).BoundComInfo()
                          ? dvp::Access(*g_driver).BoundComInfo()->localNode
                          : 0;
        g_driver->AddListOnceReadVar(&v, 0);
    }
}

const char kHex[] = "0123456789ABCDEF";

void AppendHexByte(QByteArray &out, int v, bool lower)
{
    out.append(lower ? char(std::tolower(kHex[(v >> 4) & 15])) : kHex[(v >> 4) & 15]);
    out.append(lower ? char(std::tolower(kHex[v & 15])) : kHex[v & 15]);
}

int HexPair(const QByteArray &s, int at)
{
    if (at + 1 >= s.size())
        return 0;
    auto nib = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
    return (nib(s[at]) << 4 | nib(s[at + 1])) & 0xFF;
}

// As the driver reads a character pair: each digit reduced modulo 16.
int LooseHexPair(const QByteArray &s, int at)
{
    if (at + 1 >= s.size())
        return -1;
    auto nib = [](int c) {
        c = uchar(c);
        if (c <= 0x2F || c == 0x40)
            return 0;
        return (c <= 0x3F ? c - 0x30 : c - 0x37) & 15;
    };
    return nib(s[at]) << 4 | nib(s[at + 1]);
}

// A byte as two hexadecimal digits of either case, or -1 when a digit is missing or no digit.
int StrictHexPair(const QByteArray &s, int at)
{
    if (at < 0 || at + 1 >= s.size())
        return -1;
    auto nib = [](char c) {
        const int u = std::toupper(uchar(c));
        return std::isxdigit(uchar(c)) ? (u <= '9' ? u - '0' : u - 'A' + 10) : -1;
    };
    const int hi = nib(s[at]), lo = nib(s[at + 1]);
    return hi < 0 || lo < 0 ? -1 : hi << 4 | lo;
}

// The six bytes a write's reply echoes: station, function, address, value (05, 06) or quantity
// (15, 16). A Modbus request's are its own first six bytes. A forwarding record names the job
// and leaves the function to the party that writes, so they follow from the job and the
// function the reply carries; false when that is no write function of the area.
using Echo = std::array<int, 6>;
bool ExpectedEcho(const SendFrame &f, bool forwarded, int function, Echo &echo)
{
    if (!forwarded) {
        for (int i = 0; i < 6; ++i)
            echo[i] = HexPair(f.request, 1 + 2 * i);
        return true;
    }
    const PlcVar &j = f.job;
    auto byte = [&j](int i) { return i < j.data.size() ? int(uchar(j.data[i])) : 0; };
    int value = 0;
    if (IsBit(j.areaType) && function == 5)
        value = byte(0) == 1 ? 0xFF00 : 0;
    else if (IsBit(j.areaType) && function == 15)
        value = j.count;
    else if (!IsBit(j.areaType) && function == 6)  // the first register; a counter's high half
        value = j.areaType == AreaCDword ? byte(2) | byte(3) << 8 : byte(0) | byte(1) << 8;
    else if (!IsBit(j.areaType) && function == 16)
        value = j.areaType == AreaCDword ? 2 * (j.count / 2) : j.count;
    else
        return false;
    const int address = WriteModbusAddress(j.areaType, j.address);
    echo = {j.station & 0xFF,    function,    (address >> 8) & 0xFF, address & 0xFF,
            (value >> 8) & 0xFF, value & 0xFF};
    return true;
}

// ':' + bytes as hex + LRC + CR LF, the LRC computed here from the bytes.
QByteArray Frame(const std::vector<int> &bytes, bool lowerData, size_t dataFrom)
{
    QByteArray out(":");
    int sum = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        AppendHexByte(out, bytes[i], lowerData && i >= dataFrom);
        sum += bytes[i];
    }
    AppendHexByte(out, (-sum) & 0xFF, false);
    out.append("\r\n");
    return out;
}

// A reply that the check may accept: the station and function the request asked for.
QByteArray NearValidReply(FuzzedDataProvider &in, const SendFrame &f, bool write, bool forwarded)
{
    int station = f.job.station & 0xFF;
    int function = 0;
    Echo echo{};
    bool echoes = false;
    if (!forwarded) {
        station = HexPair(f.request, 1);
        function = HexPair(f.request, 3);
        echoes = write && ExpectedEcho(f, false, function, echo);
    } else if (write) {
        function =
            IsBit(f.job.areaType) ? (in.ConsumeBool() ? 5 : 15) : (in.ConsumeBool() ? 6 : 16);
        echoes = ExpectedEcho(f, true, function, echo);
    } else {
        function = f.job.areaType == AreaX ? 2 : (IsBit(f.job.areaType) ? 1 : 3);
    }
    if (in.ConsumeIntegralInRange(0, 15) == 0)
        station = in.ConsumeIntegral<uint8_t>();
    if (in.ConsumeIntegralInRange(0, 15) == 0)
        function = in.ConsumeIntegral<uint8_t>();

    std::vector<int> bytes{station, function};
    const bool lower = in.ConsumeIntegralInRange(0, 7) == 0;
    if (in.ConsumeIntegralInRange(0, 9) == 0) {
        bytes[1] = function | 0x80;  // exception reply
        bytes.push_back(in.ConsumeIntegralInRange(1, 4));
        return Frame(bytes, false, 0);
    }
    if (write || f.dataChars == 0) {
        // Each byte of address and value/quantity echoed or not: both halves of the echo vary.
        for (int i = 0; i < 4; ++i)
            bytes.push_back(echoes && in.ConsumeBool() ? echo[2 + i]
                                                       : in.ConsumeIntegral<uint8_t>());
        return Frame(bytes, false, 0);
    }
    const int dataBytes = f.dataChars / 2;
    bytes.push_back(dataBytes & 0xFF);
    for (int i = 0; i < dataBytes; ++i)
        bytes.push_back(in.ConsumeIntegral<uint8_t>());
    QByteArray out = Frame(bytes, lower, 3);
    if (in.ConsumeIntegralInRange(0, 7) == 0 && !out.isEmpty()) {
        const int at = in.ConsumeIntegralInRange<int>(0, out.size() - 1);
        out[at] = char(in.ConsumeIntegral<uint8_t>());
    }
    return out;
}

int32_t ReportedLength(FuzzedDataProvider &in, const QByteArray &reply, const SendFrame &f)
{
    switch (in.ConsumeIntegralInRange(0, 9)) {
    case 0: return in.ConsumeIntegral<int32_t>();
    case 1: return reply.size() + in.ConsumeIntegralInRange(-5, 5);
    case 2: return f.replyLength;
    case 3: return INT32_MAX;
    case 4: return INT32_MIN;
    default: return reply.size();
    }
}

// What a frame handed to the host must look like, whatever job it came from.
void CheckFrame(const SendFrame &f, bool write, bool forwarded)
{
    FUZZ_CHECK(f.requestLength == f.request.size(), "requestLength %d, request %d bytes",
               f.requestLength, int(f.request.size()));
    const PlcVar &j = f.job;
    FUZZ_CHECK(j.areaType >= AreaX && j.areaType <= AreaCDword, "frame for area %d", j.areaType);
    FUZZ_CHECK(j.station >= 0 && j.station <= 255, "frame for station %d", j.station);
    FUZZ_CHECK(write || j.station != 0, "read frame for station 0");
    FUZZ_CHECK(j.address >= 0, "frame at element %d", j.address);
    const Range r = write ? WriteRange(j) : ReadRange(j);
    const int64_t last = write && IsBit(j.areaType) ? int64_t(j.address) + 1 : r.end;
    FUZZ_CHECK(last <= AreaElementCount(j.areaType),
               "frame area %d address %d count %d direction %d past the end (%s)", j.areaType,
               j.address, j.count, j.direction, f.request.toHex().constData());
    // Ready-made jobs are the host's: they are not cut to a Modbus byte count, but they never
    // reach past their area, which bounds the reply (10000 registers).
    FUZZ_CHECK(f.replyLength >= 0 && f.replyLength <= 11 + 4 * 10000, "replyLength %d",
               f.replyLength);
    FUZZ_CHECK(f.dataChars >= 0 && f.dataStart >= 0, "dataStart %d dataChars %d", f.dataStart,
               f.dataChars);
    if (f.replyLength > 0 && !write)
        FUZZ_CHECK(f.dataStart == 7 && f.replyLength == 11 + f.dataChars,
                   "read reply geometry %d/%d/%d", f.replyLength, f.dataStart, f.dataChars);
    // A forwarding record may begin with 0x3A too (a 58-byte record), so ask how it was built.
    if (!forwarded) {
        FUZZ_CHECK(f.request.startsWith(':'), "frame without ':'");
        FUZZ_CHECK(f.request.endsWith("\r\n"), "frame without CR LF");
        int sum = 0;
        const int n = (f.request.size() - 5) / 2;
        for (int i = 0; i < n; ++i) {
            const char a = f.request[1 + 2 * i], b = f.request[2 + 2 * i];
            FUZZ_CHECK(std::isxdigit(uchar(a)) && std::isxdigit(uchar(b)) && !std::islower(uchar(a))
                           && !std::islower(uchar(b)),
                       "non-hex character in request");
            sum += HexPair(f.request, 1 + 2 * i);
        }
        FUZZ_CHECK(HexPair(f.request, f.request.size() - 4) == ((-sum) & 0xFF), "bad request LRC");
        // A write request names the job's station, first element and value or quantity, as a
        // forwarding record's echo is derived from the job.
        Echo fromJob{};
        bool same = write && ExpectedEcho(f, true, HexPair(f.request, 3), fromJob);
        for (int i = 0; i < 6 && same; ++i)
            same = HexPair(f.request, 1 + 2 * i) == fromJob[i];
        FUZZ_CHECK(!write || same, "write request %s does not name area %d address %d count %d",
                   f.request.constData(), j.areaType, j.address, j.count);
    }
}

// Elements one converting call (one-shot read, register write, rebuilt variable) may name
// here: enough for 64 jobs of `perJob` elements (a register write makes one job per bit, and
// otherwise one per request limit). The loop serves at most 48 frames per input, while a count
// of 2^31-1 at a request limit of 1 made thousands of jobs, and building them (each append
// scans the queue) took seconds per input. Huge counts are the list targets' business.
int32_t LoopCount(int32_t count, int64_t perJob)
{
    const int64_t most = 64 * std::max<int64_t>(perJob, 1);
    return count > most ? int32_t(most) : count;
}

int64_t RequestElements(const ComInfo &info)
{
    return std::min(std::max(info.maxPerRequest, 1), kMaxRegisters);
}

// A reply accepted for a write echoes what the request asked for.
void CheckWriteEcho(const SendFrame &f, bool forwarded, const QByteArray &reply)
{
    Echo want{};
    const bool known = ExpectedEcho(f, forwarded, StrictHexPair(reply, 3), want);
    bool same = known;
    for (int i = 0; i < 6 && same; ++i)
        same = StrictHexPair(reply, 1 + 2 * i) == want[i];
    QByteArray shown = reply.left(17);
    for (char &c : shown)
        c = std::isprint(uchar(c)) ? c : '.';
    FUZZ_CHECK(same, "write accepted with reply %s, which does not echo %s (%s)", shown.constData(),
               forwarded ? "the forwarded job" : f.request.left(13).constData(),
               known ? "mismatch" : "no write function of the area");
}

void AddJobs(FuzzedDataProvider &in, Delta_DVP_Series &d, ComInfo &info, int n)
{
    for (int i = 0; i < n && in.remaining_bytes() > 0; ++i) {
        PlcVar v = RandomJob(in, info);
        switch (in.ConsumeIntegralInRange(0, 5)) {
        case 0: d.AddListReadVar(&v); break;
        case 1:
            v.direction = in.ConsumeIntegralInRange(0, 4) == 0 ? v.direction : 1;
            d.AddListWriteVar(&v, in.ConsumeIntegralInRange(0, 1));
            break;
        case 2: d.AddListOnceReadVar(&v, 1); break;
        case 3:
            v.count = LoopCount(v.count, RequestElements(info));
            d.AddListOnceReadVar(&v, 0);
            break;
        case 4: {
            const int32_t station = in.ConsumeIntegralInRange(0, 3);
            d.SetRegisterData(v.hostText, v.areaType, v.addressText, station, v.data,
                              LoopCount(v.count, IsBit(v.areaType) ? 1 : RequestElements(info)),
                              v.clientKind, v.clientId);
            break;
        }
        default: {
            std::vector<std::unique_ptr<VarDef>> defs;
            QList<VarDef *> list;
            const int k = in.ConsumeIntegralInRange(0, 6);
            for (int j = 0; j < k; ++j) {
                auto def = std::make_unique<VarDef>();
                def->areaType = in.ConsumeIntegralInRange<uint8_t>(0, 11);
                def->station = in.ConsumeIntegralInRange<uint8_t>(0, 3);
                def->addressText = EdgeText(in, def->areaType);
                def->count = LoopCount(in.ConsumeIntegralInRange(0, 7) == 0
                                           ? EdgeInt(in, -1, 300)
                                           : in.ConsumeIntegralInRange(0, 80),
                                       RequestElements(info));
                list.append(def.get());
                defs.push_back(std::move(def));
            }
            d.ReCreatReadVarList(&list);
        }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    DriverUnderTest under(in);
    Delta_DVP_Series &d = *under.driver;
    ComInfo &info = under.info;
    g_driver = &d;
    g_callbacks = 0;
    d.RegistCallBackFuncIntf(in.ConsumeBool() ? Callback : nullptr, 0);
    AddJobs(in, d, info, in.ConsumeIntegralInRange(0, 8));

    ImageWatch image(dvp::Access(d).Image());
    for (int round = 0; round < 48 && in.remaining_bytes() > 0; ++round) {
        switch (in.ConsumeIntegralInRange(0, 15)) {
        case 0:
            AddJobs(in, d, info, 1);
            image.Accept();
            continue;
        case 1: info.forwardMode = !info.forwardMode; break;
        case 2: info.multiStation = !info.multiStation; break;
        case 3: info.maxPerRequest = EdgeInt(in, -1, 70); break;
        default: break;
        }
        std::vector<Range> writes;
        for (const PlcVar &w : dvp::Access(d).WriteList())
            writes.push_back(WriteRange(w));
        const int stations = dvp::Access(d).Stations().size();
        SendFrame *f = d.ComCommunication();
        image.Check(writes, "ComCommunication");
        if (!f) {
            FUZZ_CHECK(dvp::Access(d).Frames().isEmpty(), "null frame with %d queued",
                       int(dvp::Access(d).Frames().size()));
            QByteArray junk = Bytes(in, 8);
            FUZZ_CHECK(d.DataCom(&junk, junk.size()) == nullptr, "DataCom without a frame");
            image.Check({}, "DataCom without a frame");
            continue;
        }
        FUZZ_CHECK(f == &dvp::Access(d).Frames().first(), "frame is not the head of the list");
        const SendFrame frame = *f;
        const bool write = dvp::Access(d).JobKind() == JobWrite;
        const bool forwarded = dvp::Access(d).FramesForwarded();
        CheckFrame(frame, write, forwarded);

        QByteArray reply = in.ConsumeIntegralInRange(0, 3) == 0
                               ? Bytes(in, 600)
                               : NearValidReply(in, frame, write, forwarded);
        const int32_t length = ReportedLength(in, reply, frame);
        const bool nullReply = in.ConsumeIntegralInRange(0, 15) == 0;
        const int32_t localNode = info.localNode;
        const int32_t step =
            frame.job.clientKind >= 0 && frame.job.clientKind <= 11 ? frame.job.clientKind + 1 : 1;
        PlcVar *done = d.DataCom(nullReply ? nullptr : &reply, length);
        FUZZ_CHECK(done, "DataCom returned null with a frame in flight");
        FUZZ_CHECK(GoodResultCode(done->resultCode), "result code %d", done->resultCode);
        const int c = done->resultCode;
        const bool local = frame.job.ownerNode == localNode;
        if (c != 0 && c != 1 && c != 100) {
            const int base = c - step;
            FUZZ_CHECK(base == 10 || base == 40 || base == 70 || base == 110 || base == 140
                           || base == 170,
                       "code %d for requester step %d", c, step);
        }
        if (c != 0)
            FUZZ_CHECK(local == (c < 100), "code %d on the %s path", c,
                       local ? "local" : "relayed");
        if (c == 1 || c == 100) {
            // A null reply is an empty one, whatever length comes with it.
            const int32_t received = nullReply ? 0 : length;
            FUZZ_CHECK(received == frame.replyLength, "good code %d for length %d, expected %d", c,
                       received, frame.replyLength);
            if (frame.replyLength > 0) {
                FUZZ_CHECK(!nullReply, "good code for a null reply");
                FUZZ_CHECK(LooseHexPair(reply, 1) == (frame.job.station & 0xFF),
                           "good code for a reply from station %d to station %d",
                           LooseHexPair(reply, 1), frame.job.station);
                FUZZ_CHECK((LooseHexPair(reply, 3) & 0x80) == 0,
                           "good code for an exception reply");
                if (DVP_FUZZ_WRITE_ECHO && write)
                    CheckWriteEcho(frame, forwarded, reply);
            }
        }
        std::vector<Range> decoded;
        if (!write && frame.job.direction == 0)
            decoded.push_back(ReadRange(frame.job));
        image.Check(decoded, "DataCom");
        CheckStationEntries(dvp::Access(d).Stations(), stations);
        FUZZ_CHECK(info.retryCount >= 0, "retryCount %d", info.retryCount);
    }
    g_driver = nullptr;
    return 0;
}
