// Jobs and byte strings for the tests and benchmarks, built field by field.
#ifndef DVP_TESTS_PLC_VAR_H
#define DVP_TESTS_PLC_VAR_H

#include "dvpdriver.h"

#include <QByteArray>
#include <initializer_list>
#include <vector>

namespace support {

// A read job: area, first element, count (8-bit groups for bit areas), station; every other
// field 0.
PlcVar ReadVar(int32_t areaType, int32_t address, int32_t count, int32_t station = 1);
// The same as a write job carrying `data`.
PlcVar WriteVar(int32_t areaType, int32_t address, int32_t count, QByteArray data = {},
                int32_t station = 1);
PlcVar WithDirection(PlcVar v, int32_t direction);
PlcVar WithClient(PlcVar v, int32_t clientKind, int32_t clientId);

QByteArray Bytes(std::initializer_list<int> bytes);
QByteArray Bytes(const std::vector<uint8_t> &bytes);

}  // namespace support

#endif
