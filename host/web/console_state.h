// What the console shows, as JSON: the live table from each poll report, the trends behind it,
// and the line's health from the loop's figures. Main thread only, but for the trace lines,
// which come from the communication thread.
#ifndef DVPHOST_WEB_CONSOLE_STATE_H
#define DVPHOST_WEB_CONSOLE_STATE_H

#include "commands/poll_controller.h"
#include "driver/stats.h"
#include "names/value_types.h"
#include "trend_history.h"

#include <QJsonObject>
#include <QMutex>
#include <QStringList>
#include <QVector>

struct HealthFigures {
    int bitsPerChar = 10;
    int baud = 9600;
};

class ConsoleState {
public:
    // writable[i]: whether item i takes a write.
    ConsoleState(const QList<Item> &items, const QList<bool> &writable, WordOrder order,
                 const HealthFigures &line, int historyBudget = 2000000);

    // A reload's items in place of these: the table begins again with them (their values come
    // with the next report), the line's health and the trace go on. The pages see a new list
    // number in the state and build their table again.
    void TakeItems(const QList<Item> &items, const QList<bool> &writable);

    // A report (a completed cycle, or the state before one); nowMs on a steady clock.
    void Update(const PollReport &report, qint64 nowMs);
    // The loop's figures so far; rates are over the time since the last call.
    void UpdateHealth(const Stats &stats, qint64 nowMs);
    // Any thread.
    void AddTraceLine(const QString &line);
    // The trace begins again: the lines kept so far go (they end where nobody looked), and a
    // note says the lines begin here.
    void RestartTrace();

    QJsonObject StateJson(qint64 nowMs) const;
    // traceAdded: the trace lines added so far, as of the lines this health holds.
    QJsonObject HealthJson(qint64 *traceAdded = nullptr) const;
    // The history of one row; false when there is no such row.
    bool HistoryJson(int row, double seconds, QJsonObject *out) const;
    int Rows() const { return rowItem.size(); }
    // An item's name on the page: its name in reports, with @station where stations differ.
    QString ItemLabel(int item) const;
    // The item a write names (by its label), or -1.
    int ItemByName(const QString &name) const;
    const Item &ItemAt(int i) const { return items.at(i); }
    bool Writable(int item) const { return writable.value(item); }
    // The register pair a row's value begins (D500:2:any) when the poll reads both registers
    // and has read them; false with the reason otherwise.
    bool RowPair(int row, Item *pair, QString *why) const;

    static const int kTraceLines = 40;
    static const QList<double> &HistogramEdgesMs();

private:
    void SetItems(const QList<Item> &items, const QList<bool> &writable);

    QList<Item> items;
    QList<bool> writable;
    const WordOrder order;
    const HealthFigures line;
    const int historyBudget;
    int listNumber = 0;  // which item list: a reload's comes with the next number
    QList<int> rowItem;  // the item behind each shown row
    bool stationsDiffer = false;
    QVector<qint64> lastOkMs;    // -1: never read
    QVector<double> lastNumber;  // NaN: none yet
    // Each row's last text read and its number (NaN: none): most values stand still from one
    // cycle to the next, and parsing them again is most of what a report costs here.
    QVector<QString> shownText;
    QVector<double> shownNumber;
    PollReport report;
    qint64 cycles = 0;  // the last completed cycle (a snapshot between them keeps it)
    TrendHistory history;

    // Health.
    qint64 healthAtMs = -1;
    qint64 lastTransactions = 0, lastChars = 0;
    double transactionsPerSecond = 0, utilisation = 0;
    QList<qint64> histogram;
    Stats lastStats;

    mutable QMutex traceMutex;
    QStringList trace;
    qint64 traceAdded = 0;
};

// A shown value's text as a number for the trends: decimal, hex (0x), binary (0b), on/off.
bool NumberOf(const QString &text, double *out);

#endif
