// A tag list: names for addresses, as engineers keep them in a spreadsheet and save as CSV.
//
//   name,address,type,order,scale,offset,unit,description[,initial]
//   Pump1.Speed,D500,u16,,0.1,0,rpm,"Pump 1 speed, set point"
//   Tank.Level,D502,f32,high-first,,,m,
//
// The header names the columns (any order; name and address are required), quotes follow
// RFC 4180. order is a pair's word order (empty: the run's --word-order). dvphost ignores the
// initial column (dvpsim --init reads it).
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

// One field as RFC 4180 writes it: quoted when it holds a quote, a comma, a line end or spaces
// at its ends (quotes doubled), otherwise as it is. Nothing else changes, so that ParseCsv reads
// back the same text.
QString CsvFieldText(const QString &text);

// A row that read --save-tag adds to a tag list.
struct NewTag {
    QString name;
    QString address;   // "D500", "D500@2"
    QString type;      // "f32", ...
    QString order;     // "high-first", "low-first" for a pair type; empty for 16-bit types
    QString runOrder;  // the saving run's --word-order ("" for low-first)
};

// Appends the tag to the list at path in the columns of its header, in the file's own line ends;
// a file that does not exist is created with the header name,address,type,order,scale,offset,
// unit,description. Refuses a name the list holds, a row the list would refuse, a list that does
// not load as it is, and a pair in a list without the order column unless it reads back the same
// there (low-first, saved in a low-first run); never rewrites what the file holds. Errors are one
// line with the file.
bool AppendTag(const QString &path, const NewTag &tag, bool stationAllowed, QString *error);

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
