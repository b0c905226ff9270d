// How poll shows its cycles: CSV or JSON lines (one write per cycle), or a table, redrawn in
// place on a terminal at most ten times a second and cut to the terminal's height.
#ifndef DVPHOST_POLL_VIEW_H
#define DVPHOST_POLL_VIEW_H

#include "iso_stamp.h"
#include "output.h"
#include "poll_controller.h"

#include <QElapsedTimer>
#include <QString>
#include <QVector>

class PollView {
public:
    PollView(Format format, bool showStation, bool live);

    void Header();
    // A report to show: printed at once as lines; drawn as a table when due.
    void Offer(const PollReport &report);
    // Draws the last table offered if one is waiting and the last draw is old enough (or force).
    void Flush(bool force);
    bool Shown() const { return shownAny; }

private:
    QString Table(const PollReport &report) const;
    void Lines(const PollReport &report);
    // The cycle's CSV lines in UTF-8, each row after the cycle's own columns.
    QByteArray CsvLines(const PollReport &report, const QByteArray &cycleColumns);
    // "STATION,NAME,VALUE,STATUS\n" of a CSV row in UTF-8, made again only when one of them
    // changed.
    struct CsvRow;
    static void MakeCsvRow(CsvRow *row, const PolledValue &v);

    const Format format;
    const bool showStation;
    const bool live;
    bool headerDone = false;
    bool shownAny = false;
    bool waiting = false;
    PollReport last;
    QElapsedTimer sinceDraw;
    struct CsvRow {
        bool made = false;
        int32_t station = 0;
        QString name, value;  // held: the texts of a row that stays are the same shared data
        ValueStatus status = ValueStatus::Ok;
        QByteArray tail;
    };
    QVector<CsvRow> csvRows;
    QByteArray csvLines;  // the last cycle's
    int csvColumns = 0;   // the size of its own columns
    IsoStamp stamps;
};

#endif
