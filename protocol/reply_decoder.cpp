#include "protocol/reply_decoder.h"

#include "protocol/area_table.h"
#include "protocol/read_request.h"

#include <algorithm>

namespace dvp {

namespace {

ReadValues Decode(const PlcVar &job, const uint8_t *in, int size)
{
    ReadValues v;
    v.areaType = job.areaType;
    v.station = job.station;
    v.first = job.address;
    const Area *area = FindArea(job.areaType);
    if (!area)
        return v;
    const auto byte = [in](int64_t i) { return in[i]; };
    // Written through a pointer once sized: indexing a QByteArray checks for sharing per byte.
    switch (area->unit) {
    case Unit::Bit: {
        const int64_t bits = std::min<int64_t>(8 * int64_t(size), area->elements);
        v.data.resize(int(bits));
        char *out = v.data.data();
        for (int64_t i = 0; i < bits; ++i)
            out[i] = char((byte(i / 8) >> (i % 8)) & 1);
        v.count = int32_t(bits);
        break;
    }
    case Unit::Word: {
        const int n = size / 2;
        v.data.resize(2 * n);
        char *out = v.data.data();
        for (int i = 0; i < n; ++i) {
            out[2 * i] = char(byte(2 * i + 1));
            out[2 * i + 1] = char(byte(2 * i));
        }
        v.count = n;
        break;
    }
    case Unit::Dword: {
        const int n = size / 4;
        v.data.resize(4 * n);
        char *out = v.data.data();
        for (int i = 0; i < n; ++i) {
            for (int b = 0; b < 4; ++b)
                out[4 * i + b] = char(byte(4 * i + 3 - b));
        }
        v.count = area->halves * n;
        break;
    }
    }
    return v;
}

}  // namespace

ReadValues DecodeReadData(const PlcVar &job, const QByteArray &data)
{
    return Decode(job, reinterpret_cast<const uint8_t *>(data.constData()), data.size());
}

ReadValues DecodeReadReply(const PlcVar &job, const Message &reply)
{
    // The data in place: no copy of it to decode from.
    const int offset = std::min<int>(kReadReplyDataOffset, reply.size());
    return Decode(job, reinterpret_cast<const uint8_t *>(reply.constData()) + offset,
                  reply.size() - offset);
}

}  // namespace dvp
