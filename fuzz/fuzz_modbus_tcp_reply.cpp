// The request/reply loop in Modbus TCP against hostile replies: jobs made from the input, then
// rounds of ComCommunication and DataCom with replies that are arbitrary bytes or MBAP frames
// close to the answer (the transaction number, protocol id, length field, unit id, function,
// byte count and data each right or not), at arbitrary reported lengths, null included. Every
// frame handed out must be a well-formed MBAP request numbered one on from the one before, and a
// good code must only ever follow a reply of that transaction with a matching header.
#include "core/test_access.h"
#include "fuzz_support.h"

using namespace dvp;
using namespace fuzz;

namespace {

int Word(const QByteArray &b, int at)
{
    return at + 1 < b.size() ? (uchar(b[at]) << 8) | uchar(b[at + 1]) : -1;
}

void PutWord(QByteArray &b, int at, int v)
{
    b[at] = char((v >> 8) & 0xFF);
    b[at + 1] = char(v & 0xFF);
}

// A reply built from the request: header and unit id as asked, then an answer's PDU, each part
// spoiled now and then.
QByteArray NearValidReply(FuzzedDataProvider &in, const SendFrame &f, bool write)
{
    QByteArray pdu;
    const int function = f.request.size() > 7 ? uchar(f.request[7]) : 0;
    if (in.ConsumeIntegralInRange(0, 9) == 0) {
        pdu.append(char(function | 0x80));
        pdu.append(char(in.ConsumeIntegralInRange(1, 4)));
    } else if (write) {
        pdu = f.request.mid(7, 5);
        if (in.ConsumeIntegralInRange(0, 7) == 0 && !pdu.isEmpty())
            pdu[in.ConsumeIntegralInRange<int>(0, pdu.size() - 1)] =
                char(in.ConsumeIntegral<uint8_t>());
    } else {
        pdu.append(char(function));
        pdu.append(char(f.dataChars & 0xFF));
        for (int i = 0; i < f.dataChars; ++i)
            pdu.append(char(in.ConsumeIntegral<uint8_t>()));
    }
    QByteArray out(6, '\0');
    out.append(f.request.size() > 6 ? f.request[6] : '\0');
    out.append(pdu);
    PutWord(out, 0, Word(f.request, 0));
    PutWord(out, 4, out.size() - 6);
    switch (in.ConsumeIntegralInRange(0, 11)) {
    case 0: PutWord(out, 0, Word(out, 0) + in.ConsumeIntegralInRange(-2, 2)); break;
    case 1: PutWord(out, 2, in.ConsumeIntegral<uint16_t>()); break;
    case 2: PutWord(out, 4, Word(out, 4) + in.ConsumeIntegralInRange(-2, 2)); break;
    case 3: out[6] = char(in.ConsumeIntegral<uint8_t>()); break;
    case 4:
        if (out.size() > 7)
            out[7] = char(in.ConsumeIntegral<uint8_t>());
        break;
    default: break;
    }
    return out;
}

// What every Modbus TCP request handed to the host must look like.
void CheckRequest(const SendFrame &f, bool write, int expectedTransaction)
{
    FUZZ_CHECK(f.requestLength == f.request.size() && f.requestLength >= 8, "requestLength %d",
               f.requestLength);
    FUZZ_CHECK(Word(f.request, 0) == expectedTransaction, "transaction %d, expected %d",
               Word(f.request, 0), expectedTransaction);
    FUZZ_CHECK(Word(f.request, 2) == 0, "protocol id %d", Word(f.request, 2));
    FUZZ_CHECK(Word(f.request, 4) == f.requestLength - 6, "length field %d for %d bytes",
               Word(f.request, 4), f.requestLength);
    FUZZ_CHECK(uchar(f.request[6]) == (f.job.station & 0xFF), "unit id %d for station %d",
               uchar(f.request[6]), f.job.station);
    if (f.replyLength > 0 && !write)
        FUZZ_CHECK(f.dataStart == 9 && f.replyLength == 9 + f.dataChars,
                   "read reply geometry %d/%d/%d", f.replyLength, f.dataStart, f.dataChars);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    DriverUnderTest under(in);
    Delta_DVP_Series &d = *under.driver;
    ComInfo &info = under.info;
    info.forwardMode = 0;
    FUZZ_CHECK(d.SetDriverOption(DriverOptionFraming, DriverFramingModbusTcp) == 1,
               "Modbus TCP refused");
    for (int i = in.ConsumeIntegralInRange(0, 8); i > 0 && in.remaining_bytes() > 0; --i) {
        PlcVar v = RandomJob(in, info);
        v.forwardFlag = 0;
        if (v.direction == 1)
            d.AddListWriteVar(&v, 1);
        else if (in.ConsumeBool())
            d.AddListReadVar(&v);
        else
            d.AddListOnceReadVar(&v, 1);
    }

    ImageWatch image(dvp::Access(d).Image());
    int transaction = 1;
    for (int round = 0; round < 48 && in.remaining_bytes() > 0; ++round) {
        std::vector<Range> writes;
        for (const PlcVar &w : dvp::Access(d).WriteList())
            writes.push_back(WriteRange(w));
        SendFrame *f = d.ComCommunication();
        image.Check(writes, "ComCommunication");
        if (!f)
            continue;
        const SendFrame frame = *f;
        const bool write = dvp::Access(d).JobKind() == JobWrite;
        CheckRequest(frame, write, transaction & 0xFFFF);
        ++transaction;
        // Now and then the host asks for the frame again before answering: a new number.
        if (in.ConsumeIntegralInRange(0, 15) == 0)
            continue;

        QByteArray reply = in.ConsumeIntegralInRange(0, 3) == 0 ? Bytes(in, 300)
                                                                : NearValidReply(in, frame, write);
        int32_t length = int32_t(reply.size());
        switch (in.ConsumeIntegralInRange(0, 9)) {
        case 0: length = in.ConsumeIntegral<int32_t>(); break;
        case 1: length += in.ConsumeIntegralInRange(-5, 5); break;
        case 2: length = INT32_MAX; break;
        default: break;
        }
        const bool nullReply = in.ConsumeIntegralInRange(0, 15) == 0;
        PlcVar *done = d.DataCom(nullReply ? nullptr : &reply, length);
        FUZZ_CHECK(done, "DataCom returned null with a frame in flight");
        FUZZ_CHECK(GoodResultCode(done->resultCode), "result code %d", done->resultCode);
        if ((done->resultCode == 1 || done->resultCode == 100) && frame.replyLength > 0) {
            FUZZ_CHECK(!nullReply && length == frame.replyLength, "good code for length %d of %d",
                       length, frame.replyLength);
            FUZZ_CHECK(Word(reply, 0) == Word(frame.request, 0),
                       "good code for transaction %d of %d", Word(reply, 0),
                       Word(frame.request, 0));
            FUZZ_CHECK(Word(reply, 2) == 0 && Word(reply, 4) == length - 6,
                       "good code for a bad header");
            FUZZ_CHECK(uchar(reply[6]) == (frame.job.station & 0xFF),
                       "good code for unit %d to station %d", uchar(reply[6]), frame.job.station);
            FUZZ_CHECK((uchar(reply[7]) & 0x80) == 0, "good code for an exception reply");
            if (write)
                FUZZ_CHECK(reply.mid(6, 6) == frame.request.mid(6, 6),
                           "write accepted without its echo");
        }
        std::vector<Range> decoded;
        if (!write && frame.job.direction == 0)
            decoded.push_back(ReadRange(frame.job));
        image.Check(decoded, "DataCom");
    }
    return 0;
}
