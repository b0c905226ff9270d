// A tag list: names for addresses, as engineers keep them in a spreadsheet and save as CSV.
//
//   name,address,type,scale,offset,unit,description[,initial]
//   Pump1.Speed,D500,u16,0.1,0,rpm,"Pump 1 speed, set point"
//
// The header names the columns (any order; name and address are required), quotes follow
// RFC 4180. dvphost ignores the initial column (dvpsim --init reads it).
#ifndef DVPHOST_TAG_LIST_H
#define DVPHOST_TAG_LIST_H

#include "value_types.h"

#include <QList>
#include <QString>
#include <QStringList>

// One CSV field and where it began (1-based line and column).
struct CsvField {
    QString text;
    int line = 0;
    int column = 0;
};
typedef QList<CsvField> CsvRecord;

// Splits RFC 4180 text into records (CR LF or LF; "" inside quotes; newlines inside quotes).
// Blank lines are skipped. On error, *error is "LINE:COLUMN: why".
bool ParseCsv(const QString &text, QList<CsvRecord> *records, QString *error);

struct Tag {
    Item item;  // address, type, count, scale, offset, unit and the name itself
    QString description;
    int line = 0;
};

class TagList {
public:
    // Reads and checks the whole file; errors are "FILE:LINE:COLUMN: why".
    bool Load(const QString &path, bool stationAllowed, QString *error);
    bool LoadText(const QString &text, const QString &fileName, bool stationAllowed,
                  QString *error);
    const Tag *Find(const QString &name) const;
    const QList<Tag> &Tags() const { return tags; }

private:
    QList<Tag> tags;
};

#endif
