#include "bridge.h"

#include "bridge_points.h"
#include "bridge_writer.h"
#include "commands/poll_controller.h"
#include "console.h"
#include "exit_codes.h"
#include "mqtt_client.h"
#include "wire/wakeup.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QSet>

#include <sys/resource.h>

namespace {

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
           MqttClient *mqtt, BridgeWriter *w)
        : s(session), o(options), points(list), client(mqtt), writer(w)
    {
        for (int i = 0; i < points.size(); ++i) {
            setTopics.insert(points.at(i).topic + QStringLiteral("/set"), i);
            stations.insert(points.at(i).station, Station());
        }
        values.resize(points.size());
    }

    void OnReport(const PollReport &report)
    {
        QMap<int32_t, bool> online;
        for (auto it = stations.begin(); it != stations.end(); ++it)
            online.insert(it.key(), false);
        for (int i = 0; i < report.rows.size() && i < points.size(); ++i) {
            const PolledValue &row = report.rows.at(i);
            if (row.status == ValueStatus::Ok || row.status == ValueStatus::Stale)
                online[points.at(i).station] = true;
            if (!row.hasValue)
                continue;
            Value &v = values[i];
            if (v.known && v.text == row.value)
                continue;
            v.known = true;
            v.text = row.value;
            PublishValue(i);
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
            bw.point = point;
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

    // A new session, or the republish period: the whole retained state.
    void PublishAll(bool withMeta)
    {
        for (int i = 0; i < points.size(); ++i) {
            const BridgePoint &p = points.at(i);
            if (withMeta) {
                client->Publish(p.topic + QStringLiteral("/meta"), MetaJson(p), 1, true);
                if (o.haDiscovery)
                    client->Publish(DiscoveryTopic(o.haPrefix, o.clientId, p),
                                    DiscoveryJson(p, o.topicPrefix, o.clientId), 1, true);
            }
            if (values.at(i).known)
                PublishValue(i);
        }
        for (auto it = stations.constBegin(); it != stations.constEnd(); ++it) {
            if (it->known)
                PublishStation(it.key());
        }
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
        bool known = false;
        QString text;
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

    void PublishResultTo(const QString &pointTopic, const WriteResult &r)
    {
        results++;
        client->Publish(pointTopic + QStringLiteral("/result"), ResultJson(r), 1, false);
    }

    void PublishValue(int i)
    {
        // Sent only while connected: a reconnect publishes the state as it is then.
        if (client->Publish(points.at(i).topic, values.at(i).text.toUtf8(), 0, true))
            published++;
    }
    void PublishStation(int32_t station)
    {
        client->Publish(StationStatusTopic(o.topicPrefix, station),
                        Online(stations.value(station).online).toUtf8(), 1, true);
    }

    Session &s;
    const BridgeOptions &o;
    const QList<BridgePoint> points;
    MqttClient *const client;
    BridgeWriter *const writer;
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
        : s(*c.session), b(options), items(*c.items), wake(*c.wake), writer(*c.session)
    {
    }

    bool Open(int *exitCode) override
    {
        *exitCode = ExitUsage;
        QString error;
        if (!MakeBridgePoints(items, b.topicPrefix, &points, &error)) {
            Console::Err(QStringLiteral("dvphost: bridge: %1").arg(error));
            return false;
        }
        for (int i = 0; b.haDiscovery && i < points.size(); ++i) {
            const QString topic = DiscoveryTopic(b.haPrefix, b.clientId, points.at(i));
            const QString problem = TopicProblem(topic);
            if (!problem.isEmpty()) {
                Console::Err(QStringLiteral("dvphost: bridge: %1: its discovery topic cannot be "
                                            "an MQTT topic: %2")
                                 .arg(points.at(i).name, problem));
                return false;
            }
        }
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
        *exitCode = ExitOk;
        return true;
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
        bridge.reset(new Bridge(s, b, points, &client, &writer));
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
        for (const PollReport &report : reports)
            bridge->OnReport(report);
        for (const MqttMessage &m : client.TakeMessages(0))
            bridge->OnMessage(m);
        for (const BridgeWriteDone &d : writer.TakeDone())
            bridge->PublishResult(d.point, d.result);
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
        QList<BridgePoint> kept;
        QString ignored;
        MakeBridgePoints(next, b.topicPrefix, &kept, &ignored);
        QSet<QString> keep;
        for (const BridgePoint &p : kept)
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

    // Writes under way end first (interrupted, if a signal came), then their results go out.
    void Stopping() override
    {
        writer.Stop();
        if (!bridge)
            return;
        for (const BridgeWriteDone &d : writer.TakeDone())
            bridge->PublishResult(d.point, d.result);
    }

    void Close() override
    {
        writer.Stop();
        if (bridge)
            Console::Err(bridge->Summary(CpuSeconds() - cpuStart));
        client.Stop();
    }

private:
    Session &s;
    const BridgeOptions b;
    const QList<Item> items;
    const Wakeup &wake;
    QList<BridgePoint> points;
    MqttClient client;
    BridgeWriter writer;
    std::unique_ptr<Bridge> bridge;
    double cpuStart = 0;
    QElapsedTimer sinceRepublish;
    bool fatal = false;
};

}  // namespace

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
