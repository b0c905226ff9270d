// Reads out of the local copy for GetRegisterData. Nothing here locks: the local copy holds its
// lock around the reads.
#ifndef DVP_REGISTER_ACCESS_H
#define DVP_REGISTER_ACCESS_H

#include "dvpdriver.h"
#include "registers/register_store.h"

#include <QByteArray>

namespace dvp {

// GetRegisterData's read of `count` elements from `start` (bits; registers; 16-bit halves for
// a 32-bit counter area, so count / 2 counters) into `out`: 1 byte per bit (0/1), 2 per
// register and 4 per counter, least significant first. Output byte k grows `out` to k + 1 bytes
// when it is shorter; bytes past the last one written are kept. `count` is clipped to the size
// of the area first (a count larger than the whole area is a host error, and must not make the
// output gigabytes long); within that, elements outside the area read as 0. Multi-station, an
// element inside the area that has no entry yet gets one. A code that names no area, or a count
// below 1, writes nothing.
void ReadRegisters(QByteArray &out, RegisterImage &image, StationRegisterList &stations,
                   bool multiStation, int32_t areaType, int32_t station, int32_t start,
                   int32_t count);

}  // namespace dvp

#endif
