#include "mqtt_client.h"

#include <mosquitto.h>

#include <QMutexLocker>
#include <QThread>

#include <cstring>

namespace {

struct LibraryInit {
    LibraryInit() { mosquitto_lib_init(); }
    ~LibraryInit() { mosquitto_lib_cleanup(); }
};

const char kOffline[] = "offline";
const char kOnline[] = "online";

}  // namespace

MqttClient::MqttClient()
{
    static LibraryInit init;
}

MqttClient::~MqttClient()
{
    Stop();
}

bool MqttClient::Start(const BridgeOptions &o, const QByteArray &password, const QString &will,
                       const QStringList &subscribe, QString *error)
{
    where = QStringLiteral("%1:%2").arg(o.host).arg(o.port);
    willTopic = will.toUtf8();
    for (const QString &t : subscribe)
        subscriptions.append(t.toUtf8());
    // A lasting session: the broker keeps the subscription and the writes sent meanwhile while
    // the bridge is away.
    mosq = mosquitto_new(o.clientId.toUtf8().constData(), false, this);
    if (!mosq) {
        *error = QStringLiteral("bridge: cannot set up an MQTT client (%1)")
                     .arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(mosq, &MqttClient::OnConnect);
    mosquitto_disconnect_callback_set(mosq, &MqttClient::OnDisconnect);
    mosquitto_message_callback_set(mosq, &MqttClient::OnMessage);
    mosquitto_publish_callback_set(mosq, &MqttClient::OnPublish);
    // Results queued while the broker is away wait in the library; let many wait.
    mosquitto_max_inflight_messages_set(mosq, 1000);
    mosquitto_reconnect_delay_set(mosq, 1, 30, true);
    if (!o.user.isEmpty()) {
        const int rc = mosquitto_username_pw_set(
            mosq, o.user.toUtf8().constData(), password.isEmpty() ? nullptr : password.constData());
        if (rc != MOSQ_ERR_SUCCESS) {
            *error = QStringLiteral("bridge: --mqtt-user: %1")
                         .arg(QString::fromUtf8(mosquitto_strerror(rc)));
            return false;
        }
    }
    if (!o.caFile.isEmpty()) {
        const int rc = mosquitto_tls_set(mosq, o.caFile.toLocal8Bit().constData(), nullptr, nullptr,
                                         nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            *error = QStringLiteral("bridge: --mqtt-cafile %1: %2 (a PEM file of CA certificates?)")
                         .arg(o.caFile, QString::fromUtf8(mosquitto_strerror(rc)));
            return false;
        }
    }
    mosquitto_will_set(mosq, willTopic.constData(), int(strlen(kOffline)), kOffline, 1, true);
    const int rc = mosquitto_connect_async(mosq, o.host.toUtf8().constData(), o.port, o.keepaliveS);
    if (rc != MOSQ_ERR_SUCCESS) {
        const QString why = rc == MOSQ_ERR_ERRNO ? QString::fromLocal8Bit(strerror(errno))
                                                 : QString::fromUtf8(mosquitto_strerror(rc));
        Note(QStringLiteral("bridge: broker %1 not reachable (%2); trying again").arg(where, why));
        sayLoss = false;
    }
    const int lrc = mosquitto_loop_start(mosq);
    if (lrc != MOSQ_ERR_SUCCESS) {
        *error = QStringLiteral("bridge: cannot start the MQTT thread: %1")
                     .arg(QString::fromUtf8(mosquitto_strerror(lrc)));
        return false;
    }
    return true;
}

void MqttClient::Stop()
{
    if (!mosq)
        return;
    if (connected.load()) {
        // A clean disconnect sends no will: say it ourselves, and let what is unacknowledged
        // (results, this line) reach the broker first, for two seconds at most.
        Publish(QString::fromUtf8(willTopic), QByteArray(kOffline), 1, true);
        for (int i = 0; i < 200 && pending.load() > 0 && connected.load(); ++i)
            QThread::msleep(10);
    }
    mosquitto_disconnect(mosq);
    mosquitto_loop_stop(mosq, false);
    mosquitto_destroy(mosq);
    mosq = nullptr;
}

bool MqttClient::Publish(const QString &topic, const QByteArray &payload, int qos, bool retain)
{
    if (!mosq || (qos == 0 && !connected.load()))
        return false;
    const QByteArray t = topic.toUtf8();
    int mid = 0;
    // The library reports every message it sent (QoS 0) or had acknowledged (QoS 1).
    pending.fetch_add(1);
    const int rc = mosquitto_publish(mosq, &mid, t.constData(), payload.size(), payload.constData(),
                                     qos, retain);
    // A QoS 1 message is queued even while the link is down; it is sent on the reconnect.
    if (rc != MOSQ_ERR_SUCCESS && !(qos > 0 && rc == MOSQ_ERR_NO_CONN))
        pending.fetch_sub(1);
    return rc == MOSQ_ERR_SUCCESS || (qos > 0 && rc == MOSQ_ERR_NO_CONN);
}

int MqttClient::TakeConnects()
{
    QMutexLocker lock(&mutex);
    const int n = connects;
    connects = 0;
    return n;
}

QList<MqttMessage> MqttClient::TakeMessages(int timeoutMs)
{
    QMutexLocker lock(&mutex);
    if (inbox.isEmpty() && timeoutMs > 0)
        arrived.wait(&mutex, ulong(timeoutMs));
    QList<MqttMessage> out;
    out.swap(inbox);
    return out;
}

QStringList MqttClient::TakeNotes(bool *fatal)
{
    QMutexLocker lock(&mutex);
    QStringList out;
    out.swap(notes);
    *fatal = fatalNote;
    return out;
}

int MqttClient::Unacknowledged() const
{
    return pending.load();
}

void MqttClient::Note(const QString &line, bool fatal)
{
    QMutexLocker lock(&mutex);
    notes.append(line);
    fatalNote = fatalNote || fatal;
    arrived.wakeAll();
}

void MqttClient::OnConnect(mosquitto *m, void *obj, int rc)
{
    MqttClient *self = static_cast<MqttClient *>(obj);
    if (rc != 0) {
        // 4 and 5: user name or password wrong, not authorised: trying again cannot help.
        const bool fatal = rc == 4 || rc == 5;
        self->Note(QStringLiteral("bridge: broker %1 refused the session: %2%3")
                       .arg(self->where, QString::fromUtf8(mosquitto_connack_string(rc)),
                            fatal ? QStringLiteral(" (check --mqtt-user and --mqtt-password-file)")
                                  : QStringLiteral("; trying again")),
                   fatal);
        return;
    }
    for (const QByteArray &topic : self->subscriptions)
        mosquitto_subscribe(m, nullptr, topic.constData(), 1);
    int mid = 0;
    self->pending.fetch_add(1);
    if (mosquitto_publish(m, &mid, self->willTopic.constData(), int(strlen(kOnline)), kOnline, 1,
                          true)
        != MOSQ_ERR_SUCCESS)
        self->pending.fetch_sub(1);
    self->connected.store(true);
    QMutexLocker lock(&self->mutex);
    self->notes.append(QStringLiteral("bridge: connected to broker %1").arg(self->where));
    self->sayLoss = true;
    self->connects++;
    self->arrived.wakeAll();
}

void MqttClient::OnDisconnect(mosquitto *, void *obj, int rc)
{
    MqttClient *self = static_cast<MqttClient *>(obj);
    self->connected.store(false);
    if (rc == 0)
        return;  // our own disconnect
    QMutexLocker lock(&self->mutex);
    if (self->sayLoss)
        self->notes.append(
            QStringLiteral("bridge: lost broker %1 (%2); polling goes on, reconnecting")
                .arg(self->where, QString::fromUtf8(mosquitto_strerror(rc))));
    self->sayLoss = false;
    self->arrived.wakeAll();
}

void MqttClient::OnMessage(mosquitto *, void *obj, const mosquitto_message *m)
{
    MqttClient *self = static_cast<MqttClient *>(obj);
    MqttMessage msg;
    msg.topic = QString::fromUtf8(m->topic);
    msg.payload = QByteArray(static_cast<const char *>(m->payload), qMax(m->payloadlen, 0));
    msg.retained = m->retain;
    QMutexLocker lock(&self->mutex);
    self->inbox.append(msg);
    self->arrived.wakeAll();
}

void MqttClient::OnPublish(mosquitto *, void *obj, int)
{
    static_cast<MqttClient *>(obj)->pending.fetch_sub(1);
}
