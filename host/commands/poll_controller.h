// poll: keeps the read list, decides when a read cycle is complete and what each value's status
// is, takes a station that stopped answering out of the read list and probes it until it
// answers again.
//
// A cycle is complete once every element of the stations online has been covered by a cyclic
// read that finished (good or given up) since the cycle began, so the first cycle is reported
// as soon as it is read, and a rebuild of the read list does not confuse the count. The values
// are taken on the communication thread at that moment: each report holds the values read in
// its own cycle.
#ifndef DVPHOST_POLL_CONTROLLER_H
#define DVPHOST_POLL_CONTROLLER_H

#include "driver/driver_loader.h"
#include "driver/loop_listener.h"
#include "names/value_types.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QVector>
#include <QWaitCondition>

#include <memory>
#include <vector>

class Wakeup;

class RequestLoop;

// Refused: never read, the station answering with an exception (an address it does not have).
enum class ValueStatus { Ok, Stale, NoReplyYet, Refused, Offline };

// One value as a poll report shows it: an element, or a typed value of an item (a float of a
// register pair, a bit of a word, a tag's scaled value).
struct PolledValue {
    int32_t station = 0;
    QString name;           // "X17", "CV235", "D500", a tag's name
    bool hasValue = false;  // false: never read; shown empty, never as 0
    QString value;          // in the item's type
    QString unit;           // a tag's unit, or empty
    ValueStatus status = ValueStatus::NoReplyYet;
    QString detail;  // "no reply", "offline since 08:41:07"
};

struct PollReport {
    qint64 cycle = 0;      // 0: the state before the first cycle completed
    qint64 elapsedMs = 0;  // since the poll began
    QDateTime wallClock;   // when the cycle completed: local time, held as its offset from UTC
    // In place: no heap node per row. Shared with the controller, which changes only the rows
    // that changed (a copy of its own once a report still holds the last ones): a value that
    // stays keeps its shared text from cycle to cycle.
    QVector<PolledValue> rows;
};

struct PollSettings {
    int intervalMs = 0;      // least time from one cycle's start to the next
    qint64 probeMs = 10000;  // offline probe period; 0: never take a station offline
    int responseTimeoutMs = 500;
    int32_t forwardMode = 0;  // ComInfo::forwardMode, for the probe's record
    qint64 cycles = 0;        // the loop sends nothing after this many cycles; 0: no end
    // A report not yet taken is replaced by a newer one (a live table shows the newest only);
    // otherwise reports wait, a few at most, and polling waits for the taker beyond that.
    bool newestOnly = false;
    // Per item, the least time between two reads of it; 0 (or no entry): every cycle. An item
    // with a period joins the read list for the cycle that starts once it is due, so slow values
    // cost the line less than fast ones.
    QList<qint64> periodsMs;
};

class PollController : public LoopListener {
public:
    PollController(const DriverApi &api, RequestLoop *loop, const QList<Item> &items,
                   WordOrder wordOrder, const PollSettings &settings);

    // Fills the read list; before the loop starts, or in place of another controller's.
    void Begin();
    // Takes over what `old` knew of the elements both poll (read, failed and why), so that a
    // value read before a reload is shown at once, not as never read. Before Begin.
    void CarryOver(const PollController &old);

    // Main thread: the next completed cycle, waiting up to timeoutMs.
    bool Next(int timeoutMs, PollReport *report);
    // Also notified whenever Next would return or its caller should look (Ctrl-C, the loop's
    // end): for a caller that waits on more than the reports. Set before the loop runs.
    void SetWakeup(const Wakeup *w) { wake = w; }
    // The values as they stand now (cycle 0 before the first report).
    PollReport Snapshot() const;
    // Cycles read so far (taken or not).
    qint64 Completed() const;
    // How long polling waited, so far, for reports to be taken (a reader that is slow).
    qint64 HeldBackMs() const;
    // Whether an element was never read, whether a read was ever given up.
    bool NeverAnswered() const;
    bool AnyGivenUp() const;
    // No read was ever answered, and some got no reply at all: the line, not the addresses.
    bool NothingAnswered() const;
    // The failure texts of the give-ups, one per station, for the closing error line.
    QStringList Failures() const;
    // Where the last completed cycle began on the loop's clock; -1 before one completed.
    qint64 LastCycleStartNs() const;
    // Whether the station is taken out of the read list for not answering.
    bool StationOffline(int32_t station) const;

    void OnTurn() override;
    qint64 NextTurnNs() const override;
    void OnInterrupt() override;
    void OnLoopEnd() override;
    void OnRetired(const PlcVar &finished, int resultCode, const TryReport &last) override;
    QString Label(const PlcVar &job) const override;

private:
    struct Row {
        int item = 0;  // index into items
        int32_t station = 0, areaType = 0, index = 0;
        bool everRead = false;
        bool covered = false;  // by a finished cyclic read in this cycle
        bool failed = false;   // its last read was given up
        bool refused = false;  // ... with an exception reply from the station
        QString reason;
    };
    struct Station {
        bool offline = false;
        QString offlineDetail;  // "offline since 08:41:07", made when it went offline
        qint64 nextProbeNs = 0;
        bool probing = false;
        qint64 probeSentNs = 0;
        int probeItem = -1;  // the item whose first element a probe reads
    };

    qint64 ProbeBoundNs() const;
    qint64 IdleCycleNs() const;
    void RebuildLocked();
    // Which items the next cycle (starting at *startNs) reads; it may move the start to the
    // first due item when none would be read. True when that changed the read list.
    bool PlanPeriodsLocked(qint64 *startNs);
    qint64 PeriodNs(int item) const;
    void CompleteCycleLocked(qint64 nowNs);
    void Ready();  // wakes Next and the wake-up
    PollReport ReportLocked(qint64 cycle, qint64 nowNs) const;
    // The local time now, held as its offset from UTC: the zone is asked once a second, not
    // every cycle (each time, the C library looks at the zone file again).
    QDateTime LocalNowLocked() const;
    // Counts the rows the cycle still waits for: not covered, in the read list, of a station
    // online. Once a read changes any of that but the covering, which each reply counts off;
    // noneCovered: at a cycle's start, when every row waits.
    void CountPendingLocked(bool noneCovered = false);
    QString LabelLocked(const PlcVar &job) const;
    void SendProbe(int32_t station, Station &s, qint64 nowNs);
    // The station went offline or came back: its items' status changed.
    void StationChangedLocked(int32_t station);
    // Holds polling while the reports wait for their taker, lets it go once one was taken.
    void HoldForTakerLocked(qint64 nowNs);

    const DriverApi api;
    RequestLoop *const loop;
    const QList<Item> items;
    const WordOrder wordOrder;
    const PollSettings settings;
    std::vector<std::unique_ptr<VarDef>> records;  // the read list's sources, alive meanwhile
    struct Shown {
        int values = 0;  // shown values of the item: its rows in the report
        bool made = false;
        // Its elements' read state or its station's changed since the last report: its rows'
        // status is looked at again.
        bool changed = true;
        QByteArray bytes;  // the item's values as the driver gave them
        QStringList texts;
    };
    // Per item, the texts of its last values: made again only when the values change.
    mutable std::vector<Shown> shown;
    // What a shown value's status and detail were made of: the detail is made again only when
    // that changes.
    struct ShownStatus {
        bool made = false;
        ValueStatus status = ValueStatus::NoReplyYet;
        bool failed = false;
        QString why;  // the failure's reason, or the station's offline text
    };
    mutable QVector<PolledValue> shownRows;        // the last report's rows, in report order
    mutable std::vector<ShownStatus> shownStatus;  // per shown row
    mutable qint64 offsetSecond = -1;              // the second since the epoch utcOffsetS is of
    mutable int utcOffsetS = 0;

    mutable QMutex mutex;
    QWaitCondition ready;
    const Wakeup *wake = nullptr;
    QVector<Row> rows;
    QList<bool> inList;   // per item: read in this cycle
    QList<qint64> dueNs;  // per item with a period: when it is to be read next
    QMap<int32_t, Station> stations;
    QList<PollReport> reports;
    qint64 startNs = 0;
    qint64 cycleStartNs = 0;
    qint64 completed = 0;
    int pending = 0;  // as CountPendingLocked counts
    qint64 lastCycleStartNs = -1;
    bool heldForTaker = false;
    qint64 heldSinceNs = 0;
    qint64 heldNs = 0;
    bool givenUp = false;
    bool anyGood = false;
    bool anySilence = false;
    QMap<int32_t, QString> failures;
};

// The read list's record of a polled address (ReCreatReadVarList keeps pointers to it).
std::unique_ptr<VarDef> ReadListRecord(const VarAddress &v);

// True when a cyclic read block reaches the element. Read blocks of the bit areas count
// 8-bit groups.
bool Covers(const PlcVar &block, int32_t areaType, int32_t station, int32_t index);

// "ok", "stale", "no-reply-yet", "refused", "offline": the status word of CSV and JSON.
const QString &ValueStatusKey(ValueStatus status);

#endif
