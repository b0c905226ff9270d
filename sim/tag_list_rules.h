// A tag list (the CSV file dvphost reads with --tags) held to dvphost's rules, in dvphost's
// words, so that a file one tool takes the other takes too. The simulator keeps its own reader
// so that it checks dvphost's rather than sharing its mistakes.
#pragma once

#include <QList>
#include <QString>

namespace dvpsim {

// One field and where it began (1-based line and column).
struct TagCell {
    QString text;
    int line = 0;
    int column = 0;
};

// The fields of one tag row; a column the header lacks (or the row leaves out) is an empty
// field placed where the row ends.
struct TagRow {
    TagCell name, address, type, order, scale, offset, unit, initial;
};

// A row's order field as a word order: true for high-first (the field was checked by
// ReadTagList; empty is low-first, the DVP's own).
bool HighFirst(const TagRow &row);

// Reads the whole list and checks every row (CSV form, header columns, names, addresses and
// their ranges, types, word orders, scale and offset, units). On error, `error` is
// "FILE:LINE:COLUMN: why". Comment rows (a name starting with '#') are left out of `rows`.
bool ReadTagList(const QString &text, const QString &fileName, QList<TagRow> *rows, QString *error);

}  // namespace dvpsim
