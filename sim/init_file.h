// Initial device values from a small text file.
#pragma once

#include "plc_model.h"

#include <QString>

namespace dvpsim {

// Text format, one item per line; '#' starts a comment:
//   D100=1234        decimal, negative (two's complement) or 0x hex values
//   X17=1  Y7=0      X and Y numbers are octal, as on the PLC
//   M1536=1  S10=1   bits take 0 or 1
//   T5=100  C10=7    timer / 16-bit counter values
//   C235=100000      C200-C255 hold 32-bit values
//   TC5=1  CC10=1    timer / counter contacts
//   station 2        the following lines set station 2 only
// Lines before any "station" line apply to every modelled station.
// Returns false with "LINE:COLUMN: ..." in `error` on the first bad line; addresses outside a
// device are refused in dvphost's words ("D10000: no such element (last is D9999)").
bool ApplyInitText(PlcModel &model, const QString &text, QString *error);

// The whole file, decoded as DecodeText does; errors read "FILE:LINE:COLUMN: ...".
bool ApplyInitFile(PlcModel &model, const QString &path, QString *error);

}  // namespace dvpsim
