// What dvphost prints: values and reports on stdout (a live table, text, CSV or JSON lines),
// trace, summary and errors on stderr. One lock keeps lines whole across threads.
#ifndef DVPHOST_OUTPUT_H
#define DVPHOST_OUTPUT_H

#include "address_syntax.h"
#include "request_tracker.h"

#include <QList>
#include <QString>
#include <QStringList>

enum class Format { Table, Text, Csv, Json };

namespace Console {
void Out(const QString &line);
void Err(const QString &line);
// Writes text as it is (no newline added), e.g. screen control for the live table.
void OutRaw(const QString &text);
void ErrRaw(const QString &text);
bool StdoutIsTerminal();
}

// One element's value in a poll cycle or a one-shot read.
struct ValueRow {
    int32_t station = 0;
    QString name;    // e.g. "X17", "CV235", a tag's name
    QString value;   // in the address's type: "-5", "0x001F", "3.14", a tag's scaled value
    QString unit;    // a tag's unit, or empty
    bool fresh = true; // false: its block was given up in this cycle; the value is the last known
};

class Output {
public:
    Output(Format format, bool showStation);

    void PollHeader();
    void PollCycle(qint64 cycle, double seconds, const QList<ValueRow> &rows);

    void ReadValues(const QList<ValueRow> &rows);
    void ReadFailed(int32_t station, const QString &address, const Tracked &t);

    void WriteResult(int32_t station, const QString &address, const QStringList &values,
                     const Tracked &t);
    void ReadBack(int32_t station, const QString &address, const QStringList &values,
                  bool match);

private:
    QString Name(int32_t station, const QString &name) const;

    const Format format;
    const bool showStation;
    bool headerDone = false;
};

QString OutcomeKey(Outcome outcome);

#endif
