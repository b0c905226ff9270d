#include "bench/tag_set.h"

#include "dvpdriver.h"

namespace bench {

namespace {

struct Rng {
    uint32_t x;
    int32_t In(int32_t lo, int32_t hi)  // lo..hi inclusive
    {
        x = x * 1664525u + 1013904223u;
        return lo + int32_t((uint64_t(x >> 8) * uint64_t(hi - lo + 1)) >> 24);
    }
};

struct Cluster {
    int32_t areaType;
    int32_t lo, hi;    // where the tags of this cluster start
    int32_t tags;      // per station
    int32_t maxCount;  // counts 1..maxCount (a few arrays below)
};

// Per station 50 tags. D and M clusters sit where PLC programs put their data: low work
// registers, recipe blocks, around the seams, and the upper (latched) ranges.
const Cluster kClusters[] = {
    {AreaD, 0, 40, 5, 2},      {AreaD, 100, 180, 4, 2},   {AreaD, 1000, 1400, 2, 2},
    {AreaD, 4080, 4100, 4, 4}, {AreaD, 5000, 5060, 2, 2}, {AreaD, 8000, 9000, 1, 2},
    {AreaM, 0, 120, 5, 1},     {AreaM, 1520, 1548, 4, 8}, {AreaM, 2000, 2100, 3, 1},
    {AreaX, 0, 23, 5, 1},      {AreaY, 0, 23, 4, 1},      {AreaTWord, 0, 40, 3, 1},
    {AreaTBit, 0, 40, 2, 1},   {AreaCWord, 0, 30, 2, 1},  {AreaCBit, 0, 30, 1, 1},
    {AreaCDword, 0, 10, 2, 1}, {AreaS, 0, 60, 1, 1},
};

}  // namespace

std::vector<Tag> PlantTags()
{
    std::vector<Tag> tags;
    Rng rng{20240611u};
    for (int32_t station = 1; station <= 4; ++station)
        for (const Cluster &c : kClusters)
            for (int32_t k = 0; k < c.tags; ++k) {
                Tag t{c.areaType, station, rng.In(c.lo, c.hi), rng.In(1, c.maxCount)};
                tags.push_back(t);
            }
    // One recipe array per station and a word-wide status block straddling the D seam.
    tags[0].count = 10;
    tags[50].count = 10;
    tags[13].index = 4090, tags[13].count = 10;
    tags[63].index = 4094, tags[63].count = 4;
    return tags;
}

}  // namespace bench
