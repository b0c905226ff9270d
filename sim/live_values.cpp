/*
 * Writes one live step straight into every station's memory; X comes from the step alone, while
 * counters and registers go on from their present contents.
 */
#include "live_values.h"

namespace dvpsim {

void AdvanceLiveValues(PlcModel &model, quint64 step)
{
    const quint8 pattern = quint8((step / 4) & 0xFF);
    for (int st : model.stations()) {
        StationMemory &mem = *model.station(st);
        mem.cWord[0] = quint16(mem.cWord.at(0) + 1);
        mem.cDword[0] = mem.cDword.at(0) + 1u;
        mem.d[0] = quint16((mem.d.at(0) + 1) % 1000);
        mem.d[1] = quint16(mem.d.at(1) + 10);
        for (int i = 0; i < 8; ++i)
            mem.x[i] = (pattern >> i) & 1;
    }
}

}  // namespace dvpsim
