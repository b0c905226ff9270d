// Initial values from a tag list: the CSV file dvphost reads with --tags, whose optional
// 'initial' column gives each tag's starting value in its own type, word order, scale and unit.
#pragma once

#include "plc_model.h"

#include <QString>

namespace dvpsim {

// True when the text begins with a CSV header naming the columns name and address.
bool LooksLikeTagList(const QString &text);
// The same for a file; false when it cannot be read (the --init reader then says why).
bool IsTagListFile(const QString &path);

// Sets every tag that has an initial value; rows without one are left alone. Errors read
// "FILE:LINE:COLUMN: why".
bool ApplyTagListInit(PlcModel &model, const QString &text, const QString &fileName,
                      QString *error);
bool ApplyTagListFile(PlcModel &model, const QString &path, QString *error);

}  // namespace dvpsim
