// Values that move on their own in --live mode, so a demo has something to watch.
#pragma once

#include "plc_model.h"

namespace dvpsim {

// One step of the live values on every station: C0 and the 32-bit C200 count up by
// one, D0 ramps 0..999, D1 climbs by 10 (wrapping at 16 bits), and X0-X7 show the
// step number divided by 4 as a binary pattern, so X0 toggles every 4 steps.
void AdvanceLiveValues(PlcModel &model, quint64 step);

}  // namespace dvpsim
