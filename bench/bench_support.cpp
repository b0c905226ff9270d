#include "bench/bench_support.h"

#include "protocol/reply_check.h"
#include "protocol/reply_decoder.h"

#include "protocol/frame_codec.h"

#include <QString>
#include <algorithm>

using namespace dvp;

namespace bench {

namespace {

int Nibble(char c)
{
    return std::max(HexNibble(uint8_t(c)), 0);
}

// Raw bytes of an ASCII frame between ':' and the LRC.
std::vector<uint8_t> RawBytes(const QByteArray &frame)
{
    std::vector<uint8_t> bytes;
    const int lrcAt = frame.size() - 4;  // LRC (2) and CR LF (2) close the frame
    for (int i = 1; i + 1 < lrcAt; i += 2)
        bytes.push_back(uint8_t(Nibble(frame[i]) * 16 + Nibble(frame[i + 1])));
    return bytes;
}

QByteArray Frame(const std::vector<uint8_t> &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(int(2 * bytes.size() + 5));
    out.append(':');
    unsigned sum = 0;
    for (uint8_t b : bytes) {
        sum += b;
        out.append(digits[b >> 4]);
        out.append(digits[b & 15]);
    }
    const uint8_t lrc = uint8_t(-int(sum & 0xFF));
    out.append(digits[lrc >> 4]);
    out.append(digits[lrc & 15]);
    out.append("\r\n");
    return out;
}

} // namespace

QByteArray PlcAnswer(const QByteArray &request, uint32_t seed)
{
    const std::vector<uint8_t> req = RawBytes(request);
    if (req.size() < 6)
        return QByteArray();
    const uint8_t station = req[0], function = req[1];
    const unsigned address = unsigned(req[2]) << 8 | req[3];
    const unsigned quantity = unsigned(req[4]) << 8 | req[5];
    // The 32-bit counters (C200 at 0x0EC8 on) answer four bytes per counter asked for.
    const bool counters = function == 3 && address >= 0x0EC8 && address < 0x0EC8 + 56;
    std::vector<uint8_t> reply{station, function};
    switch (function) {
    case 1: case 2: case 3: {
        const unsigned byteCount =
            function != 3 ? (quantity + 7) / 8 : counters ? 4 * quantity : 2 * quantity;
        reply.push_back(uint8_t(byteCount));
        uint32_t x = seed * 2654435761u + quantity;
        for (unsigned i = 0; i < byteCount; ++i) {
            x = x * 1103515245u + 12345u;
            reply.push_back(uint8_t(x >> 16));
        }
        break;
    }
    case 5: case 6: case 16:
        reply.insert(reply.end(), req.begin() + 2, req.begin() + 6);
        break;
    default:
        return QByteArray();
    }
    return Frame(reply);
}

PlcVar ReadJob(int32_t areaType, int32_t address, int32_t count, int32_t station)
{
    PlcVar job;
    job.clientId = -1;
    job.direction = 0;
    job.ownerNode = 0;
    job.hostText = QStringLiteral("tag");
    job.addressText = AddressText(areaType, address);
    job.areaType = areaType;
    job.address = address;
    job.count = count;
    job.station = station;
    return job;
}

PlcVar WriteJob(int32_t areaType, int32_t address, int32_t count, int32_t station)
{
    PlcVar job = ReadJob(areaType, address, count, station);
    job.clientId = 0;
    job.direction = 1;
    const int bytes = areaType <= AreaCBit ? count : 2 * count;
    job.data.resize(bytes);
    for (int i = 0; i < bytes; ++i)
        job.data[i] = char(areaType <= AreaCBit ? (i & 1) : (i * 37 + 11));
    return job;
}

QString AddressText(int32_t areaType, int32_t index)
{
    if (areaType == AreaX || areaType == AreaY)
        return QString::number(index, 8);
    if (areaType == AreaCDword)
        return QString::number(index + 200);
    return QString::number(index);
}

bool CheckAndStore(const QByteArray &reply, const SendFrame &frame, RegisterImage &image,
                   StationRegisterList &stations, bool multiStation)
{
    dvp::Message message;
    if (CheckReply(reply, reply.size(), frame, false, &message) != 1)
        return false;
    const dvp::ReadValues v = dvp::DecodeReadReply(frame.job, message);
    StoreValues(image, stations, multiStation, v.areaType, v.station, v.first, v.count, v.data);
    return true;
}

} // namespace bench
