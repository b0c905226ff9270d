// Initial values from a tag list: the CSV file dvphost reads with --tags, whose optional
// 'initial' column gives each tag's starting value in its own type, scale and unit.
#pragma once

#include "plc_model.h"

#include <QString>

namespace dvpsim {

// True when the text begins with a CSV header naming the columns name and address.
bool LooksLikeTagList(const QString &text);

// Sets every tag that has an initial value; rows without one are left alone. Errors read
// "FILE:LINE:COLUMN: why".
bool ApplyTagListInit(PlcModel &model, const QString &text, const QString &fileName, QString *error);

} // namespace dvpsim
