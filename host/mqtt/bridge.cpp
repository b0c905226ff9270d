#include "bridge.h"

#include "bridge_feed.h"
#include "bridge_points.h"
#include "bridge_writer.h"
#include "commands/poll_controller.h"
#include "console.h"
#include "exit_codes.h"
#include "mqtt_client.h"
#include "service/listener_set.h"
#include "value_store.h"
#include "wire/wakeup.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSet>

#include <sys/resource.h>

namespace {

// While stored values go out, a batch at a time: the next once the last one is acknowledged.
const int kForwardBatch = 500;
// A batch whose acknowledgements do not all come (a message the library gave up) does not hold
// forwarding for ever: the library still has it queued.
const qint64 kMostAckWaitMs = 30000;
// Value messages numbered between two writes of the sequence into the store.
const qint64 kSeqReserve = 10000;

QString Online(bool online)
{
    return online ? QStringLiteral("online") : QStringLiteral("offline");
}

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
           + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A NUL or another control byte in a value: what stands before it must not pass for the value.
int ControlByte(const QByteArray &payload)
{
    for (const char c : payload) {
        const uchar u = uchar(c);
        if ((u < 0x20 && c != '\t' && c != '\r' && c != '\n') || u == 0x7f)
            return u;
    }
    return -1;
}

class Bridge {
public:
    Bridge(Session &session, const BridgeOptions &options, const QList<BridgePoint> &list,
           MqttClient *mqtt, BridgeWriter *w, ValueStore *valueStore)
        : s(session), o(options), points(list), client(mqtt), writer(w), store(valueStore)
    {
        for (int i = 0; i < points.size(); ++i) {
            setTopics.insert(points.at(i).topic + QStringLiteral("/set"), i);
            stations.insert(points.at(i).station, Station());
        }
        values.resize(points.size());
        for (int i = 0; i < points.size(); ++i) {
            values[i].band = DeadbandFor(o.deadbands, points.at(i).name);
            values[i].numeric = points.at(i).type != QLatin1String("hex")
                                && points.at(i).type != QLatin1String("bin");
        }
        seq = store->Counter();
        reservedSeq = seq;
    }

    // The readings of the feed, in the order read: each a change (beyond its deadband, or of
    // its quality with --payload json) goes out now, or into the store while the broker is
    // away or stored ones are still on their way. readAgainMs: per point, when its newest
    // reading was read, if that only repeated the one before (-1: none).
    void OnSamples(const QList<BridgeSample> &samples, const QVector<qint64> &readAgainMs)
    {
        QList<StoredValue> toStore;
        for (const BridgeSample &sample : samples) {
            Value &v = values[sample.point];
            const ValueReading &r = sample.reading;
            const bool first = !v.sent;
            v.seen = true;
            v.now = r;
            if (!r.hasValue && !o.jsonPayload)
                continue;
            const bool changed = first || v.last.hasValue != r.hasValue
                                 || (r.hasValue && IsChange(v.band, v.last.text, r.text));
            const bool qualityChanged = o.jsonPayload && v.last.quality != r.quality;
            if (!changed && !qualityChanged)
                continue;
            v.sent = true;
            v.last = r;
            if (Forwarding()) {
                StoredValue sv;
                sv.topic = points.at(sample.point).topic;
                sv.payload = Payload(sample.point, r);
                sv.readMs = r.readMs;
                toStore.append(sv);
            } else if (client->Connected()) {
                // Not while the broker is away: the library would keep every QoS 1 message
                // in memory; without a store the reconnect publishes the state as it is then.
                if (client->Publish(points.at(sample.point).topic, Payload(sample.point, r), 1,
                                    true))
                    published++;
            }
        }
        if (!toStore.isEmpty())
            Store(toStore);
        for (int i = 0; i < readAgainMs.size() && i < values.size(); ++i) {
            if (readAgainMs.at(i) >= 0)
                values[i].now.readMs = readAgainMs.at(i);
        }
    }

    // Once the broker is back: what the store holds goes out oldest first, a batch at a time,
    // the next once the broker has acknowledged the last; then the retained state, and the
    // live values resume. Returns whether it is under way (the loop then looks again soon).
    bool Forward()
    {
        if (!store->Usable() || !client->Connected()) {
            // A batch cut off by the link goes again from the store: the same messages with
            // the same seq, the only way one comes twice.
            batchLastId = -1;
            QString error;
            store->SetSending(-1, &error);
            return false;
        }
        if (batchLastId >= 0) {
            // Unacknowledged before the batch: what the library dropped unreported (QoS 0 ones
            // cut off by a disconnect) stays counted there, and must not hold the batch.
            if (client->Unacknowledged() > ackBaseline && sinceBatch.elapsed() < kMostAckWaitMs)
                return true;
            QString error;
            if (!store->RemoveThrough(batchLastId, &error))
                StoreFailed(error);
            batchLastId = -1;
        }
        if (store->Usable() && store->Count() > 0) {
            QString error;
            const QList<StoredValue> batch =
                store->Oldest(kForwardBatch, QDateTime::currentMSecsSinceEpoch(), &error);
            if (!error.isEmpty()) {
                StoreFailed(error);
                return false;
            }
            SayDropped();
            ackBaseline = client->Unacknowledged();
            for (const StoredValue &v : batch) {
                if (client->Publish(v.topic, v.payload, 1, true))
                    published++;
                batchLastId = v.id;
            }
            if (!store->SetSending(batchLastId, &error))
                StoreFailed(error);
            sinceBatch.restart();
            return batchLastId >= 0;
        }
        if (stateOwed) {
            stateOwed = false;
            PublishValues();
            PublishStoreStatus();
        }
        return false;
    }

    // The end: the sequence goes on from here in the next run.
    void Close()
    {
        QString error;
        if (store->Usable() && !store->SetCounter(seq, &error))
            StoreFailed(error);
    }

    // A cycle's report: the stations' statuses (the values come from the feed).
    void OnReport(const PollReport &report)
    {
        QMap<int32_t, bool> online;
        for (auto it = stations.begin(); it != stations.end(); ++it)
            online.insert(it.key(), false);
        for (int i = 0; i < report.rows.size() && i < points.size(); ++i) {
            const PolledValue &row = report.rows.at(i);
            if (row.status == ValueStatus::Ok || row.status == ValueStatus::Stale)
                online[points.at(i).station] = true;
        }
        // Before the first cycle a station is not yet known to be anywhere.
        if (report.cycle == 0)
            return;
        for (auto it = online.constBegin(); it != online.constEnd(); ++it) {
            Station &st = stations[it.key()];
            if (st.known && st.online == it.value())
                continue;
            st.known = true;
            st.online = it.value();
            PublishStation(it.key());
        }
    }

    // Every message under the prefix that ends in /set gets one result; the rest under the
    // prefix (someone else's publications there) is not the bridge's to answer.
    void OnMessage(const MqttMessage &m)
    {
        if (!m.topic.endsWith(QLatin1String("/set")))
            return;
        // A retained write is answered once: the broker hands its stored copy again to a new
        // subscription (a session the broker lost), and that copy is the same message. An empty
        // retained message clears the store, so a later one is new again.
        if (m.retained) {
            if (m.payload.isEmpty())
                retainedAnswered.remove(m.topic);
            else if (retainedAnswered.value(m.topic) == m.payload)
                return;
            else
                retainedAnswered.insert(m.topic, m.payload);
        }
        const int point = setTopics.value(m.topic, -1);
        const qint64 seq = ++writes;
        // Told, not dropped: a misspelt name must not look like a write on its way.
        if (point < 0) {
            PublishResultTo(
                m.topic.left(m.topic.size() - 4),
                Refused(m, seq,
                        QStringLiteral("no bridged value is named so (see the .../meta topics)")));
            return;
        }
        const BridgePoint &p = points.at(point);
        QString why;
        TypedWrite w;
        if (m.retained)
            why = QStringLiteral("a retained write is not carried out: it would be again on every "
                                 "reconnect (publish /set without retain; an empty retained "
                                 "message clears this one)");
        else if (!p.writable)
            why = QStringLiteral("%1 is read only").arg(p.address);
        else if (ControlByte(m.payload) >= 0)
            why = QStringLiteral("the value holds a control byte (0x%1): send it as plain text")
                      .arg(ControlByte(m.payload), 2, 16, QLatin1Char('0'));
        else if (m.payload.contains(','))
            why = QStringLiteral("one value per message");
        else if (ParseWriteValues(p.item, false, QString::fromUtf8(m.payload).trimmed(),
                                  s.options->wordOrder, &w, &why)) {
            w.raw.address.station = p.station;
            w.item.address.station = p.station;
            BridgeWrite bw;
            bw.topic = p.topic;
            bw.write = w;
            bw.payload = m.payload;
            bw.seq = seq;
            if (writer->Queue(bw))
                return;
            why = QStringLiteral("too many writes waiting");
        }
        PublishResult(point, Refused(m, seq, why));
    }

    void PublishResult(int point, const WriteResult &r)
    {
        PublishResultTo(points.at(point).topic, r);
    }

    void PublishResult(const BridgeWriteDone &d) { PublishResultTo(d.topic, d.result); }

    // A reload's points in place of these, the bridge's connection and session kept: what is
    // known of a value both lists bridge (its last reading, what was published) stays, so that
    // it is not published again for the reload; an added value's meta (and discovery) goes out
    // now, its value with its first reading. The feed's readings of the old list are taken
    // before.
    void Repoint(const QList<BridgePoint> &next)
    {
        QHash<QString, int> was;
        for (int i = 0; i < points.size(); ++i)
            was.insert(points.at(i).topic, i);
        QVector<Value> nextValues(next.size());
        QList<int> added;
        for (int i = 0; i < next.size(); ++i) {
            const int j = was.value(next.at(i).topic, -1);
            if (j >= 0) {
                nextValues[i] = values.at(j);
            } else {
                nextValues[i].numeric = next.at(i).type != QLatin1String("hex")
                                        && next.at(i).type != QLatin1String("bin");
                added.append(i);
            }
            nextValues[i].band = DeadbandFor(o.deadbands, next.at(i).name);
        }
        QMap<int32_t, Station> nextStations;
        setTopics.clear();
        for (int i = 0; i < next.size(); ++i) {
            setTopics.insert(next.at(i).topic + QStringLiteral("/set"), i);
            nextStations.insert(next.at(i).station, stations.value(next.at(i).station));
        }
        points = next;
        values = nextValues;
        stations = nextStations;
        // Else the next connect publishes every value's meta.
        if (!client->Connected())
            return;
        for (int i : added)
            PublishMeta(points.at(i));
    }

    // A new session, or the republish period: the whole retained state.
    void PublishAll(bool withMeta)
    {
        for (int i = 0; i < points.size(); ++i) {
            if (withMeta)
                PublishMeta(points.at(i));
        }
        for (auto it = stations.constBegin(); it != stations.constEnd(); ++it) {
            if (it->known)
                PublishStation(it.key());
        }
        // Stored values first: the retained state follows them, as the newest.
        if (store->Usable() && store->Count() > 0)
            stateOwed = true;
        else
            PublishValues();
        if (withMeta)
            PublishStoreStatus();
    }

    QString Summary(double cpuS) const
    {
        return QStringLiteral(
                   "dvphost: bridge: %1 values published, %2 writes received, %3 results "
                   "published, %4 s CPU (%5 us per value)")
            .arg(published)
            .arg(writes)
            .arg(results)
            .arg(cpuS, 0, 'f', 2)
            .arg(published > 0 ? cpuS * 1e6 / double(published) : 0.0, 0, 'f', 1);
    }

private:
    struct Value {
        bool seen = false;  // a reading came
        bool sent = false;  // one was published (or stored)
        ValueReading now;   // the newest reading
        ValueReading last;  // the one last published: the deadband's reference
        Deadband band;
        bool numeric = true;
    };
    struct Station {
        bool known = false;
        bool online = false;
    };

    static WriteResult Refused(const MqttMessage &m, qint64 seq, const QString &why)
    {
        WriteResult r;
        r.outcome = QStringLiteral("refused");
        r.reason = why;
        r.value = m.payload;
        r.seq = seq;
        return r;
    }

    void PublishMeta(const BridgePoint &p)
    {
        client->Publish(p.topic + QStringLiteral("/meta"), MetaJson(p), 1, true);
        if (o.haDiscovery)
            client->Publish(DiscoveryTopic(o.haPrefix, o.clientId, p),
                            DiscoveryJson(p, o.topicPrefix, o.clientId), 1, true);
    }

    void PublishResultTo(const QString &pointTopic, const WriteResult &r)
    {
        results++;
        client->Publish(pointTopic + QStringLiteral("/result"), ResultJson(r), 1, false);
    }

    QByteArray Payload(int i, const ValueReading &r)
    {
        // Kept ahead in the store, so that a run killed leaves the next one no seq to reuse.
        if (++seq > reservedSeq && store->Usable()) {
            QString error;
            if (store->SetCounter(seq + kSeqReserve, &error))
                reservedSeq = seq + kSeqReserve;
            else
                StoreFailed(error);
        }
        return o.jsonPayload ? ValueJson(r, values.at(i).numeric, seq) : r.text.toUtf8();
    }

    // While the broker is away, and until what it holds has gone out, values go to the store.
    bool Forwarding() const
    {
        return store->Usable() && (!client->Connected() || store->Count() > 0 || batchLastId >= 0);
    }

    // The newest reading of every value, as the retained state (and the heartbeat).
    void PublishValues()
    {
        // While the broker is away the next connect publishes them (see OnSamples).
        if (!client->Connected())
            return;
        for (int i = 0; i < points.size(); ++i) {
            Value &v = values[i];
            if (!v.seen || (!v.now.hasValue && !o.jsonPayload))
                continue;
            v.sent = true;
            v.last = v.now;
            if (client->Publish(points.at(i).topic, Payload(i, v.now), 1, true))
                published++;
        }
    }

    void Store(const QList<StoredValue> &list)
    {
        QString error;
        if (!store->Append(list, QDateTime::currentMSecsSinceEpoch(), &error)) {
            StoreFailed(error);
            return;
        }
        const qint64 n = store->TakeDropped();
        if (n > 0 && droppedUnsaid == 0)
            Console::Err(QStringLiteral("dvphost: bridge: the store of values is at its bound "
                                        "(--store-max-kib %1, --store-max-age %2): the oldest "
                                        "go first")
                             .arg(o.storeMaxKib)
                             .arg(o.storeMaxAgeS));
        droppedUnsaid += n;
        dropped += n;
    }

    // Said once the broker is back, and on the status topic.
    void SayDropped()
    {
        dropped += store->TakeDropped();
        if (droppedUnsaid == 0)
            return;
        Console::Err(QStringLiteral("dvphost: bridge: %1 stored values were dropped, never "
                                    "sent (the oldest, beyond the store's bounds)")
                         .arg(droppedUnsaid));
        droppedUnsaid = 0;
        PublishStoreStatus();
    }

    void StoreFailed(const QString &error)
    {
        Console::Err(QStringLiteral("dvphost: bridge: cannot store values: %1; bridging live "
                                    "values only, nothing is kept while the broker is away")
                         .arg(error));
        batchLastId = -1;
        storeError = error;
        PublishStoreStatus();
        if (stateOwed) {
            stateOwed = false;
            PublishValues();
        }
    }

    // P/status/store: {"storing":true,"stored":0,"dropped":0}.
    void PublishStoreStatus()
    {
        QJsonObject j;
        j.insert(QStringLiteral("storing"), store->Usable());
        j.insert(QStringLiteral("stored"), double(store->Count()));
        j.insert(QStringLiteral("dropped"), double(dropped));
        if (!storeError.isEmpty())
            j.insert(QStringLiteral("reason"), storeError);
        client->Publish(StatusTopic(o.topicPrefix) + QStringLiteral("/store"),
                        QJsonDocument(j).toJson(QJsonDocument::Compact), 1, true);
    }
    void PublishStation(int32_t station)
    {
        client->Publish(StationStatusTopic(o.topicPrefix, station),
                        Online(stations.value(station).online).toUtf8(), 1, true);
    }

    Session &s;
    const BridgeOptions &o;
    QList<BridgePoint> points;
    MqttClient *const client;
    BridgeWriter *const writer;
    ValueStore *const store;
    qint64 seq = 0;           // counts the value messages, across restarts while the store is there
    qint64 reservedSeq = 0;   // up to which the store has it
    qint64 batchLastId = -1;  // the last of the stored batch awaiting its acknowledgements
    int ackBaseline = 0;
    QElapsedTimer sinceBatch;
    bool stateOwed = false;  // the retained state goes out once the store is empty
    qint64 dropped = 0;      // by the store's bounds, in this run
    qint64 droppedUnsaid = 0;
    QString storeError;
    QHash<QString, int> setTopics;
    QHash<QString, QByteArray> retainedAnswered;  // the retained /set last refused, per topic
    QVector<Value> values;
    QMap<int32_t, Station> stations;
    qint64 writes = 0;
    qint64 results = 0;
    qint64 published = 0;
};

// The bridge as a front-end: its broker connection, its writer thread and what it published.
class BridgeFrontEnd : public FrontEnd {
public:
    BridgeFrontEnd(const FrontEndContext &c, const BridgeOptions &options)
        : s(*c.session), b(options), items(*c.items), wake(*c.wake), controller(c.controller),
          listeners(*c.listeners), writer(*c.session)
    {
    }

    bool Open(int *exitCode) override
    {
        *exitCode = ExitUsage;
        QString error;
        if (!PointsOf(items, &points))
            return false;
        QByteArray password;
        if (!b.passwordFile.isEmpty() && !ReadPasswordFile(b.passwordFile, &password, &error)) {
            Console::Err(QStringLiteral("dvphost: %1").arg(error));
            return false;
        }
        // The broker keeps a session (and the writes sent meanwhile) per client id.
        Console::Err(QStringLiteral("dvphost: bridge: MQTT client id %1").arg(b.clientId));
        // One wake-up for everything the bridge answers: a message, a note or a connect from
        // the broker, a write's result; the main loop turns on it.
        client.SetWakeup(&wake);
        const bool started = client.Start(b, password, StatusTopic(b.topicPrefix),
                                          {b.topicPrefix + QStringLiteral("/#")}, &error);
        password.fill('\0');
        if (!started) {
            Console::Err(QStringLiteral("dvphost: %1").arg(error));
            return false;
        }
        OpenStore();
        feed.reset(new BridgeFeed(*s.api, points, s.options->wordOrder, controller));
        feed->SetWakeup(&wake);
        *exitCode = ExitOk;
        return true;
    }

    // What waited for the broker in an earlier run goes out before anything new.
    void OpenStore()
    {
        StoreLimits limits;
        limits.maxBytes = b.storeMaxKib * 1024;
        limits.maxAgeMs = b.storeMaxAgeS * 1000;
        QString aside, error;
        if (!store.Open(StoreFileFor(b.stateDir, b.clientId), limits, &aside, &error))
            Console::Err(QStringLiteral("dvphost: bridge: cannot store values: %1; bridging "
                                        "live values only, nothing is kept while the broker is "
                                        "away (see --state-dir)")
                             .arg(error));
        if (!aside.isEmpty())
            Console::Err(QStringLiteral("dvphost: bridge: %1 was not a readable store of values: "
                                        "set aside as %2, a new one begun")
                             .arg(store.Path(), aside));
        if (store.Count() > 0)
            Console::Err(QStringLiteral("dvphost: bridge: %1 values stored earlier wait for the "
                                        "broker")
                             .arg(store.Count()));
    }

    bool Start(int *exitCode) override
    {
        writer.SetWakeup(&wake);
        if (!writer.Start()) {
            Console::Err(QStringLiteral("dvphost: cannot start the bridge's write thread (too "
                                        "many processes or too little memory?)"));
            *exitCode = ExitLink;
            return false;
        }
        bridge.reset(new Bridge(s, b, points, &client, &writer, &store));
        // After the controller, which must have taken each reply in first.
        listeners.Add(feed.get());
        feeding = true;
        cpuStart = CpuSeconds();
        sinceRepublish.start();
        return true;
    }

    bool TurnPerCycle() const override { return true; }

    void Turn(const QList<PollReport> &reports, qint64) override
    {
        for (const QString &note : client.TakeNotes(&fatal))
            Console::Err(QStringLiteral("dvphost: %1").arg(note));
        if (fatal)
            return;
        if (client.TakeConnects() > 0) {
            bridge->PublishAll(true);
            sinceRepublish.restart();
        } else if (sinceRepublish.elapsed() >= qint64(b.republishS) * 1000) {
            bridge->PublishAll(false);
            sinceRepublish.restart();
        }
        qint64 lost = 0;
        const QList<BridgeSample> samples = feed->Take(&lost, &readAgainMs);
        if (lost > 0)
            Console::Err(QStringLiteral("dvphost: bridge: %1 readings were not published: the "
                                        "bridge fell behind the line (more than %2 waiting)")
                             .arg(lost)
                             .arg(BridgeFeed::kMostWaiting));
        bridge->OnSamples(samples, readAgainMs);
        bridge->Forward();
        for (const PollReport &report : reports)
            bridge->OnReport(report);
        for (const MqttMessage &m : client.TakeMessages(0))
            bridge->OnMessage(m);
        for (const BridgeWriteDone &d : writer.TakeDone())
            bridge->PublishResult(d);
    }

    bool Running(int *exitCode) override
    {
        if (!fatal && !s.loop->LinkLost(nullptr))
            return true;
        *exitCode = ExitLink;
        return false;
    }

    // The retained topics of values the next bridge does not publish are cleared (an empty
    // retained message), so that no subscriber takes them for current.
    void Reloading(const QList<Item> &next) override
    {
        // The readings taken so far go out first, and none comes after: else a removed value's
        // last reading, published as this front-end closes, would stand retained again.
        StopFeeding();
        QList<BridgePoint> kept;
        QString ignored;
        MakeBridgePoints(next, b.topicPrefix, &kept, &ignored);
        ClearRemoved(kept);
    }

    // The connection, its session and the writes under way stay (a result goes to the topic
    // its write came on); the values are bridged from the next list on, read by a feed of the
    // next list in the old one's place among the listeners.
    bool Retarget(const FrontEndContext &next) override
    {
        QList<BridgePoint> nextPoints;
        if (!PointsOf(*next.items, &nextPoints))
            return false;
        // What the old feed read goes out under the old list, before a removed value's topic
        // is cleared.
        const int at = StopFeeding();
        ClearRemoved(nextPoints);
        items = *next.items;
        controller = next.controller;
        points = nextPoints;
        feed.reset(new BridgeFeed(*s.api, points, s.options->wordOrder, controller));
        feed->SetWakeup(&wake);
        if (bridge)
            bridge->Repoint(points);
        listeners.Add(feed.get(), at);
        feeding = true;
        return true;
    }

    // Writes under way end first (interrupted, if a signal came), then their results go out.
    void Stopping() override
    {
        writer.Stop();
        if (!bridge)
            return;
        for (const BridgeWriteDone &d : writer.TakeDone())
            bridge->PublishResult(d);
    }

    void Close() override
    {
        writer.Stop();
        // Readings of the last exchanges: published, or kept for the next run.
        StopFeeding();
        if (bridge) {
            bridge->Close();
            Console::Err(bridge->Summary(CpuSeconds() - cpuStart));
        }
        client.Stop();
    }

private:
    // The points of the items, their topics checked; false with the reason told.
    bool PointsOf(const QList<Item> &list, QList<BridgePoint> *out) const
    {
        QString error;
        if (BridgePointsOf(b, list, out, &error))
            return true;
        Console::Err(QStringLiteral("dvphost: bridge: %1").arg(error));
        return false;
    }

    // Clears the retained topics (value, meta, discovery) of the values `next` leaves out.
    void ClearRemoved(const QList<BridgePoint> &next)
    {
        QSet<QString> keep;
        for (const BridgePoint &p : next)
            keep.insert(p.topic);
        for (const BridgePoint &p : points) {
            if (keep.contains(p.topic))
                continue;
            client.Publish(p.topic, QByteArray(), 1, true);
            client.Publish(p.topic + QStringLiteral("/meta"), QByteArray(), 1, true);
            if (b.haDiscovery)
                client.Publish(DiscoveryTopic(b.haPrefix, b.clientId, p), QByteArray(), 1, true);
        }
    }

    // Takes the feed off the loop and hands its readings so far to the bridge; where it was
    // among the listeners, or -1.
    int StopFeeding()
    {
        int at = -1;
        if (feeding) {
            at = listeners.Remove(feed.get());
            feeding = false;
        }
        if (bridge) {
            qint64 lost = 0;
            const QList<BridgeSample> samples = feed->Take(&lost, &readAgainMs);
            bridge->OnSamples(samples, readAgainMs);
        }
        return at;
    }

    Session &s;
    const BridgeOptions b;
    QList<Item> items;
    const Wakeup &wake;
    QList<BridgePoint> points;
    PollController *controller;
    ListenerSet &listeners;
    MqttClient client;
    ValueStore store;
    std::unique_ptr<BridgeFeed> feed;
    QVector<qint64> readAgainMs;  // the feed's, kept between turns for its room
    bool feeding = false;  // the feed is among the loop's listeners
    BridgeWriter writer;
    std::unique_ptr<Bridge> bridge;
    double cpuStart = 0;
    QElapsedTimer sinceRepublish;
    bool fatal = false;
};

}  // namespace

bool BridgePointsOf(const BridgeOptions &b, const QList<Item> &items, QList<BridgePoint> *out,
                    QString *error)
{
    if (!MakeBridgePoints(items, b.topicPrefix, out, error))
        return false;
    for (int i = 0; b.haDiscovery && i < out->size(); ++i) {
        const QString problem = TopicProblem(DiscoveryTopic(b.haPrefix, b.clientId, out->at(i)));
        if (!problem.isEmpty()) {
            *error = QStringLiteral("%1: its discovery topic cannot be an MQTT topic: %2")
                         .arg(out->at(i).name, problem);
            return false;
        }
    }
    return true;
}

FrontEndMaker BridgeMaker(const BridgeOptions &options)
{
    return MakerOf<BridgeFrontEnd>(options);
}

int RunBridge(Session &s, const Invocation &in)
{
    const FrontEndsEnd end = RunOneFrontEnd(s, in, BridgeMaker(in.command.bridge));
    if (end.failedToStart)
        return end.exitCode;
    QString lost;
    if (s.loop->LinkLost(&lost)) {
        Console::Err(QStringLiteral("dvphost: %1").arg(lost));
        return ExitLink;
    }
    if (end.exitCode != ExitOk)
        return end.exitCode;
    return ExitOk;
}
