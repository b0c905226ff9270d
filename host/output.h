// The reports of read and write on stdout: text, CSV or JSON lines.
#ifndef DVPHOST_OUTPUT_H
#define DVPHOST_OUTPUT_H

#include "outcome.h"

#include <QList>
#include <QString>

enum class Format { Table, Text, Csv, Json };

// One element's value read once.
struct ValueRow {
    int32_t station = 0;
    QString name;    // e.g. "X17", "CV235"
    int64_t value = 0;
};

class Output {
public:
    Output(Format format, bool showStation);

    void ReadValues(const QList<ValueRow> &rows);
    void ReadFailed(int32_t station, const QString &address, const Tracked &t);

    void WriteResult(int32_t station, const QString &address, const QList<int64_t> &values,
                     const Tracked &t);
    void ReadBack(int32_t station, const QString &address, const QList<int64_t> &values,
                  bool match);

private:
    QString Name(int32_t station, const QString &name) const;

    const Format format;
    const bool showStation;
    bool headerDone = false;
};

#endif
