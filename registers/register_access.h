// Reads out of the local copy for GetRegisterData, and the cutting of SetRegisterData's values
// into write jobs. Nothing here locks: the driver holds imageMutex around the reads.
#ifndef DVP_REGISTER_ACCESS_H
#define DVP_REGISTER_ACCESS_H

#include "core/dvpdriver.h"
#include "registers/register_store.h"

#include <QByteArray>
#include <QList>

// Single-station reads of `count` elements from `start` (ReadDwords: `count` 16-bit halves, so
// count / 2 counters). Output byte k grows `out` to k + 1 bytes when it is shorter; bytes past
// the last one written are kept. An element outside [0, elements) reads as 0.
void ReadBits(QByteArray &out, const uint8_t *image, int32_t elements, int32_t start,
              int32_t count);
void ReadWords(QByteArray &out, const int16_t *image, int32_t elements, int32_t start,
               int32_t count);
void ReadDwords(QByteArray &out, const int32_t *image, int32_t elements, int32_t start,
                int32_t count);

// Multi-station reads from the station entries; the same layout as above. An element inside the
// area that has no entry yet gets one (reading as 0); an element outside reads as 0 and creates
// nothing.
void ReadStationBits(QByteArray &out, StationRegisterList &stations, int32_t station,
                     int32_t areaType, int32_t start, int32_t count);
void ReadStationWords(QByteArray &out, StationRegisterList &stations, int32_t station,
                      int32_t areaType, int32_t start, int32_t count);
void ReadStationDwords(QByteArray &out, StationRegisterList &stations, int32_t station,
                       int32_t start, int32_t count);

// GetRegisterData's read: picks the store and the width by area. `count` is clipped to the size
// of the area first (a count larger than the whole area is a host error, and must not make the
// output gigabytes long); within that, elements past the area's end read as 0. A code that
// names no area, or a count below 1, writes nothing.
void ReadRegisters(QByteArray &out, RegisterImage &image, StationRegisterList &stations,
                   bool multiStation, int32_t areaType, int32_t station, int32_t start,
                   int32_t count);

// SetRegisterData's write jobs for areas 1 to 9, copies of `tmpl` with address, count and data
// set. Only elements inside the area are written; values missing from `data` go out as 0.
// Bit areas: one job per bit. 16-bit areas: blocks of at most `limit` registers. AreaCDword:
// `count` is in 16-bit halves (an odd last half names no whole counter and is dropped), blocks
// of at most `limit` counters, each job's count in halves and its address the counter its data
// belongs to. Empty for anything else.
QList<PlcVar> SplitWriteJob(const PlcVar &tmpl, int32_t index, const QByteArray &data,
                            int32_t count, int32_t limit);

#endif
