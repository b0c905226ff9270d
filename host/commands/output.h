// The reports of read and write on stdout: text, CSV or JSON lines.
#ifndef DVPHOST_OUTPUT_H
#define DVPHOST_OUTPUT_H

#include "driver/outcome.h"
#include "host_options.h"
#include "names/pair_views.h"

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

// A value's text in JSON: a number where it reads as one (a type's decimal text), else the
// text itself (hex, bin).
QJsonValue JsonValue(const QString &text);
// "1200 rpm": a value with its unit, when it has one.
QString WithUnit(const QString &value, const QString &unit);

// One value read once, in its item's type.
struct ValueRow {
    int32_t station = 0;
    QString name;   // e.g. "X17", "CV235", a tag's name
    QString value;  // in the address's type: "-5", "0x001F", "3.14", a tag's scaled value
    QString unit;   // a tag's unit, or empty
};

class Output {
public:
    Output(Format format, bool showStation);

    void ReadValues(const QList<ValueRow> &rows);
    void ReadFailed(int32_t station, const QString &address, const Tracked &t);
    // A pair read as ADDR:2:any: each register and the pair in every view, side by side.
    void ReadViews(int32_t station, const QString &address, const PairViews &views);

    void WriteResult(int32_t station, const QString &address, const QStringList &values,
                     const Tracked &t);
    // afterGiveUp: the write was given up; the read-back says whether it reached the PLC.
    void ReadBack(int32_t station, const QString &address, const QStringList &values, bool match,
                  bool afterGiveUp = false);

private:
    QString Name(int32_t station, const QString &name) const;

    const Format format;
    const bool showStation;
    bool headerDone = false;
};

#endif
