// The bridge's MQTT 5 session, on a network thread of its own: connects with the last will set,
// keeps reconnecting with a growing delay while the broker is away, and hands what arrives to the
// bridge's thread as queued messages and events.
//
// MQTT 5 because only it tells a retained message from a live one on an existing subscription
// (retain as published), and leaves out the session's own publications (no local), so one
// subscription can take in every topic under the prefix.
#ifndef DVPHOST_MQTT_CLIENT_H
#define DVPHOST_MQTT_CLIENT_H

#include "bridge_options.h"
#include "redelivery.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QWaitCondition>

#include <atomic>
#include <thread>

class Wakeup;

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;
typedef struct mqtt5__property mosquitto_property;

struct MqttMessage {
    QString topic;
    QByteArray payload;
    bool retained = false;  // published retained (handed on now or from the broker's store)
};

class MqttClient {
public:
    MqttClient();
    ~MqttClient();

    // Sets up the session (login, TLS, will: willTopic "offline" retained) and starts
    // connecting; subscribes to the topic filters at QoS 1 on every connect, with the retained
    // messages handed only to a new subscription, not again to one the session kept. False
    // with the reason when the options cannot be used (a bad CA file); a broker not there yet
    // is no error: the session keeps trying.
    bool Start(const BridgeOptions &options, const QByteArray &password, const QString &willTopic,
               const QStringList &subscriptions, QString *error);
    // Publishes "offline" on the will topic, disconnects and ends the network thread.
    void Stop();
    // Notified beside every message, note and connect: set before Start.
    void SetWakeup(const Wakeup *w) { wake = w; }

    // Thread-safe. QoS 1 messages are kept by the library until the broker has them, also
    // across a reconnect; QoS 0 ones are sent only while connected.
    bool Publish(const QString &topic, const QByteArray &payload, int qos, bool retain);
    bool Connected() const { return connected.load(); }

    // Sessions begun since the last call: the retained state is to be published again.
    int TakeConnects();
    // Incoming messages since the last call, waiting up to timeoutMs for the first.
    QList<MqttMessage> TakeMessages(int timeoutMs);
    // Lines to tell the user (connection lost, regained); a refusal that retrying cannot
    // mend (bad login) sets *fatal.
    QStringList TakeNotes(bool *fatal);
    // Messages published and not yet acknowledged by the broker.
    int Unacknowledged() const;

private:
    static void OnConnect(mosquitto *, void *self, int rc, int flags, const mosquitto_property *);
    static void OnDisconnect(mosquitto *, void *self, int rc);
    static void OnMessage(mosquitto *, void *self, const mosquitto_message *m,
                          const mosquitto_property *props);
    static void OnPublish(mosquitto *, void *self, int mid);
    static void OnSubscribe(mosquitto *, void *self, int mid, int count, const int *granted,
                            const mosquitto_property *props);
    // Once per run: the broker's answer does not change on a reconnect.
    void SayRefusedSubscription(const QString &why);
    void Note(const QString &line, bool fatal = false);
    void Arrived();  // wakes TakeMessages and the wake-up

    void Connect(const QByteArray &host, int port, int keepaliveS);
    // Until the broker's certificate verifies against --mqtt-cafile: says once why it did not,
    // then tries again with the reconnect back-off. False when the bridge stops meanwhile.
    bool AwaitTrustedBroker(const QString &host, int port);
    // Waits up to ms unless the bridge stops; false when it stops.
    bool Pause(int ms);

    mosquitto *mosq = nullptr;
    // The first connect, which libmosquitto does only blocking for MQTT 5; the library's own
    // network thread starts once it returns.
    std::thread connecting;
    bool stopping = false;  // under mutex
    QWaitCondition stopped;
    QString caFile;
    // Until then nothing is published: nothing but the first connect may touch the session
    // (the statuses go out again on the connect anyway).
    std::atomic<bool> loopStarted{false};
    QString where;
    QByteArray willTopic;
    QList<QByteArray> subscriptions;
    std::atomic<bool> connected{false};
    std::atomic<int> pending{0};

    mutable QMutex mutex;
    QWaitCondition arrived;
    const Wakeup *wake = nullptr;
    QList<MqttMessage> inbox;
    QStringList notes;
    bool fatalNote = false;
    bool sayLoss = true;        // one line per outage
    int endsBeforeSession = 0;  // connections closed before a session began, in a row
    bool subscriptionRefusalSaid = false;
    int connects = 0;
    // A message the broker hands again on a resumed session is carried out once only.
    Redeliveries redeliveries;
};

#endif
