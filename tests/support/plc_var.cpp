/*
 * Builds jobs and byte arrays for tests: the write job starts as a read job, and the modifiers
 * return a changed copy.
 */
#include "tests/support/plc_var.h"

namespace support {

PlcVar ReadVar(int32_t areaType, int32_t address, int32_t count, int32_t station)
{
    PlcVar v;
    v.areaType = areaType;
    v.address = address;
    v.count = count;
    v.station = station;
    return v;
}

PlcVar WriteVar(int32_t areaType, int32_t address, int32_t count, QByteArray data, int32_t station)
{
    PlcVar v = ReadVar(areaType, address, count, station);
    // Direction 1 marks a write; a read job never sets the field.
    v.direction = 1;
    v.data = data;
    return v;
}

PlcVar WithDirection(PlcVar v, int32_t direction)
{
    v.direction = direction;
    return v;
}

PlcVar WithClient(PlcVar v, int32_t clientKind, int32_t clientId)
{
    v.clientKind = clientKind;
    v.clientId = clientId;
    return v;
}

QByteArray Bytes(std::initializer_list<int> bytes)
{
    QByteArray out;
    for (int b : bytes)
        out.append(char(b));
    return out;
}

QByteArray Bytes(const std::vector<uint8_t> &bytes)
{
    // The explicit length keeps zero bytes, and the constructor copies, so the result outlives the
    // vector.
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
}

}  // namespace support
