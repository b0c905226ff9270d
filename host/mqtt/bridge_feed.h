// The bridge's listener on the communication thread: as soon as a cyclic read's reply is checked
// and stored, each value it covers is taken from the driver's copy with the time (the source
// timestamp) and its quality, and handed to the bridge's thread. The values thus go out per read
// block, not at the end of the cycle.
#ifndef DVPHOST_BRIDGE_FEED_H
#define DVPHOST_BRIDGE_FEED_H

#include "bridge_points.h"
#include "driver/driver_loader.h"
#include "driver/loop_listener.h"
#include "value_payload.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QVector>

class PollController;
class Wakeup;

struct BridgeSample {
    int point = 0;
    ValueReading reading;
};

class BridgeFeed : public LoopListener {
public:
    // controller: whose view of the stations (offline or not) the qualities follow; it must be
    // a listener before this one, so that it has taken each reply in first.
    BridgeFeed(const DriverApi &api, const QList<BridgePoint> &points, WordOrder order,
               const PollController *controller);
    void SetWakeup(const Wakeup *w) { wake = w; }

    // Main thread: the readings since the last call, in the order they were read; *lost: how
    // many the bound below left out because the bridge's thread did not take them in time.
    // A reading that only repeats its point's last one (the same value, quality and presence)
    // is not among them: *readAgainMs (one per point, -1 for none) holds the time of the newest
    // such repeat, which comes after the point's readings in the list.
    QList<BridgeSample> Take(qint64 *lost, QVector<qint64> *readAgainMs);

    void OnRetired(const PlcVar &finished, int resultCode, const TryReport &last) override;

    // Readings that may wait for the bridge's thread: memory stays bounded if it stalls.
    static const int kMostWaiting = 200000;

private:
    struct Point {
        int32_t areaType = 0, station = 0;
        int32_t first = 0, count = 0, last = 0;  // its elements; last: its last one
        bool everRead = false;
        QString text;
        QByteArray bytes;  // what text was made from
        bool hasText = false;
        bool queued = false;  // a reading of it was queued: `lastQueued` holds it
        ValueReading lastQueued;
    };
    // Whether point `next` is read with the run of points from `first` whose elements end
    // before `end` (their area and station, no gap): one read of the driver's copy for them all.
    bool SameRun(int first, int64_t end, int next) const;
    // Points from..to-1, one run, their values as texts from the driver's copy into their state.
    void ReadTexts(int from, int to, int64_t end);
    void Queue(int point, const ValueReading &r);

    const DriverApi api;
    const QList<BridgePoint> points;
    const WordOrder wordOrder;
    const PollController *const controller;
    const Wakeup *wake = nullptr;
    QVector<Point> state;             // the communication thread's alone
    QMap<int32_t, bool> offlineSaid;  // per station, the same

    QVector<BridgeSample> block;  // one reply's readings, queued together

    QMutex mutex;
    QList<BridgeSample> waiting;
    QVector<qint64> readAgainMs;  // per point: its newest repeat since the last Take, or -1
    qint64 lost = 0;
};

#endif
