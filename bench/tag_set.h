// A realistic tag set of a small plant: 200 tags on four stations, scattered over every area,
// with some reaching across the M1535/M1536 and D4095/D4096 seams.
#ifndef DVP_BENCH_TAG_SET_H
#define DVP_BENCH_TAG_SET_H

#include <QString>
#include <cstdint>
#include <vector>

namespace bench {

struct Tag {
    int32_t areaType;
    int32_t station;
    int32_t index;  // element index in its area (bits for bit areas, counters for AreaCDword)
    int32_t count;  // elements (bits, registers, or 32-bit counters)
};

std::vector<Tag> PlantTags();

}  // namespace bench

#endif
