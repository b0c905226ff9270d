#include "bench/bench_support.h"

#include "protocol/area_table.h"
#include "protocol/ascii_codec.h"
#include "protocol/reply_check.h"
#include "protocol/reply_decoder.h"
#include "tests/support/ascii_frames.h"
#include "tests/support/plc_var.h"

#include <QString>
#include <algorithm>

using namespace dvp;

namespace bench {

QByteArray PlcAnswer(const QByteArray &request, uint32_t seed)
{
    const std::vector<uint8_t> req = support::FrameMessage(request);
    if (req.size() < 6)
        return QByteArray();
    const uint8_t station = req[0], function = req[1];
    const unsigned address = unsigned(req[2]) << 8 | req[3];
    const unsigned quantity = unsigned(req[4]) << 8 | req[5];
    // The 32-bit counters (C200 at 0x0EC8 on) answer four bytes per counter asked for.
    const bool counters = function == 3 && address >= 0x0EC8 && address < 0x0EC8 + 56;
    std::vector<uint8_t> reply{station, function};
    switch (function) {
    case 1:
    case 2:
    case 3: {
        const unsigned byteCount = function != 3 ? (quantity + 7) / 8
                                   : counters    ? 4 * quantity
                                                 : 2 * quantity;
        reply.push_back(uint8_t(byteCount));
        uint32_t x = seed * 2654435761u + quantity;
        for (unsigned i = 0; i < byteCount; ++i) {
            x = x * 1103515245u + 12345u;
            reply.push_back(uint8_t(x >> 16));
        }
        break;
    }
    case 5:
    case 6:
    case 16:
        // The echo of address and value or quantity.
        for (size_t i = 2; i < 6; ++i)
            reply.push_back(req[i]);
        break;
    default: return QByteArray();
    }
    return support::Frame(reply);
}

PlcVar ReadJob(int32_t areaType, int32_t address, int32_t count, int32_t station)
{
    PlcVar job = support::WithClient(support::ReadVar(areaType, address, count, station), 0, -1);
    job.hostText = QStringLiteral("tag");
    job.addressText = AddressText(areaType, address);
    return job;
}

PlcVar WriteJob(int32_t areaType, int32_t address, int32_t count, int32_t station)
{
    PlcVar job = support::WithDirection(ReadJob(areaType, address, count, station), 1);
    job.clientId = 0;
    const bool bits = IsBitArea(areaType);
    const int bytes = bits ? count : 2 * count;
    job.data.resize(bytes);
    for (int i = 0; i < bytes; ++i)
        job.data[i] = char(bits ? (i & 1) : (i * 37 + 11));
    return job;
}

QString AddressText(int32_t areaType, int32_t index)
{
    const Area *area = FindArea(areaType);
    if (area && area->octal)
        return QString::number(index, 8);
    return QString::number(index + (area ? area->firstNumber : 0));
}

bool CheckAndStore(const QByteArray &reply, const SendFrame &frame, RegisterImage &image,
                   StationRegisterList &stations, bool multiStation)
{
    const dvp::ReplyVerdict verdict =
        CheckReply(reply, reply.size(), frame, dvp::Message(), false, dvp::AsciiFraming());
    if (!verdict.carriesValues)
        return false;
    const dvp::ReadValues v = dvp::DecodeReadReply(frame.job, verdict.message);
    StoreValues(image, stations, multiStation, v.areaType, v.station, v.first, v.count, v.data);
    return true;
}

}  // namespace bench
