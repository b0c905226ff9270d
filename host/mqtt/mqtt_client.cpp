#include "mqtt_client.h"

#include "metrics/front_end_figures.h"
#include "wire/wakeup.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <QFile>
#include <QMutexLocker>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>

#include <cstring>

namespace {

struct LibraryInit {
    LibraryInit() { mosquitto_lib_init(); }
    ~LibraryInit() { mosquitto_lib_cleanup(); }
};

const char kOffline[] = "offline";
const uint32_t kSubscriptionId = 1;
const char kOnline[] = "online";
// The reconnect back-off: the library's, for a broker that went away.
const int kFirstDelayS = 1;
const int kLastDelayS = 30;

// Why a broker's certificate did not verify, in the words a user acts on.
QString UntrustedText(const QList<QSslError> &errors, const QString &host)
{
    QStringList why;
    for (const QSslError &e : errors) {
        QString text;
        switch (e.error()) {
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::CertificateUntrusted:
            text = QStringLiteral("signed by a CA that is not in --mqtt-cafile");
            break;
        case QSslError::HostNameMismatch:
            text = QStringLiteral("made out for another host name than %1").arg(host);
            break;
        case QSslError::CertificateExpired: text = QStringLiteral("expired"); break;
        case QSslError::CertificateNotYetValid: text = QStringLiteral("not valid yet"); break;
        default: text = e.errorString();
        }
        if (!why.contains(text))
            why << text;
    }
    return why.join(QStringLiteral("; "));
}

// The bridge's figures at /metrics.
FrontEndFigure &ConnectedFigure()
{
    static FrontEndFigure &f = FrontEndFigure::Gauge(
        "dvphost_mqtt_connected", "1 while the bridge has its session with the broker.");
    return f;
}
FrontEndFigure &MessagesFigure(bool out)
{
    const char *help = "MQTT messages the bridge published (out) and took (in).";
    static FrontEndFigure &in =
        FrontEndFigure::Counter("dvphost_mqtt_messages_total", help, "direction", "in");
    static FrontEndFigure &sent =
        FrontEndFigure::Counter("dvphost_mqtt_messages_total", help, "direction", "out");
    return out ? sent : in;
}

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
    ConnectedFigure().Set(0);
    MessagesFigure(false);
    willTopic = will.toUtf8();
    for (const QString &t : subscribe)
        subscriptions.append(t.toUtf8());
    // A lasting session: the broker keeps the subscription and the writes sent meanwhile while
    // the bridge is away.
    errno = 0;
    mosq = mosquitto_new(o.clientId.toUtf8().constData(), false, this);
    if (!mosq) {
        *error = errno == EINVAL ? QStringLiteral("bridge: --mqtt-client-id %1: not a client id "
                                                  "the MQTT library takes")
                                       .arg(o.clientId)
                                 : QStringLiteral("bridge: cannot set up an MQTT client (%1)")
                                       .arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    auto failed = [&](int rc, const QString &what) {
        if (rc == MOSQ_ERR_SUCCESS)
            return false;
        *error =
            QStringLiteral("bridge: %1: %2").arg(what, QString::fromUtf8(mosquitto_strerror(rc)));
        return true;
    };
    if (failed(mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5),
               QStringLiteral("cannot choose MQTT 5")))
        return false;
    mosquitto_connect_v5_callback_set(mosq, &MqttClient::OnConnect);
    mosquitto_disconnect_callback_set(mosq, &MqttClient::OnDisconnect);
    mosquitto_message_v5_callback_set(mosq, &MqttClient::OnMessage);
    mosquitto_publish_callback_set(mosq, &MqttClient::OnPublish);
    mosquitto_subscribe_v5_callback_set(mosq, &MqttClient::OnSubscribe);
    // The writes the broker may have in flight to the bridge. Past them it queues a client's
    // messages only up to its max_queued_messages (1000 by default) and drops the rest unsaid:
    // with MQTT 5's default of 20, a burst of /set while the network thread was held up (a
    // loaded machine) lost writes. Each is taken at once into the bridge's own queue.
    if (failed(mosquitto_int_option(mosq, MOSQ_OPT_RECEIVE_MAXIMUM, Redeliveries::kRemembered),
               QStringLiteral("cannot set the receive maximum")))
        return false;
    // Results queued while the broker is away wait in the library; let many wait.
    if (failed(mosquitto_max_inflight_messages_set(mosq, 1000),
               QStringLiteral("cannot set the messages in flight"))
        || failed(mosquitto_reconnect_delay_set(mosq, kFirstDelayS, kLastDelayS, true),
                  QStringLiteral("cannot set the reconnect delay")))
        return false;
    if (!o.user.isEmpty()) {
        const int rc = mosquitto_username_pw_set(
            mosq, o.user.toUtf8().constData(), password.isEmpty() ? nullptr : password.constData());
        if (rc != MOSQ_ERR_SUCCESS) {
            *error = QStringLiteral("bridge: --mqtt-user: %1")
                         .arg(QString::fromUtf8(mosquitto_strerror(rc)));
            return false;
        }
    }
    caFile = o.caFile;
    if (!o.caFile.isEmpty()) {
        const int rc = mosquitto_tls_set(mosq, o.caFile.toLocal8Bit().constData(), nullptr, nullptr,
                                         nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            *error = QStringLiteral("bridge: --mqtt-cafile %1: %2 (a PEM file of CA certificates?)")
                         .arg(o.caFile, QString::fromUtf8(mosquitto_strerror(rc)));
            return false;
        }
    }
    // Without its will the bridge would vanish unseen: a refusal here ends the start.
    if (failed(mosquitto_will_set(mosq, willTopic.constData(), int(strlen(kOffline)), kOffline, 1,
                                  true),
               QStringLiteral("cannot set the last will on %1").arg(will)))
        return false;
    connecting = std::thread(&MqttClient::Connect, this, o.host.toUtf8(), o.port, o.keepaliveS);
    return true;
}

bool MqttClient::Pause(int ms)
{
    QMutexLocker lock(&mutex);
    if (!stopping)
        stopped.wait(&mutex, ulong(ms));
    return !stopping;
}

bool MqttClient::AwaitTrustedBroker(const QString &host, int port)
{
    // The library ends its network thread for good at a failed handshake and says nothing
    // of why: the certificate is checked here first, the same way (CA, host name, dates).
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setCaCertificates(QSslCertificate::fromPath(caFile, QSsl::Pem));
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    bool said = false;
    for (int delayS = kFirstDelayS;; delayS = qMin(delayS * 2, kLastDelayS)) {
        QSslSocket socket;
        socket.setSslConfiguration(conf);
        socket.connectToHostEncrypted(host, quint16(port));
        // A broker not there (or not speaking TLS) is the library's to report and retry.
        if (!socket.waitForConnected(3000))
            return true;
        if (socket.waitForEncrypted(5000)) {
            socket.disconnectFromHost();
            return true;
        }
        const QList<QSslError> errors = socket.sslHandshakeErrors();
        if (errors.isEmpty())
            return true;
        if (!said) {
            Note(QStringLiteral("bridge: broker %1: its certificate did not verify (%2); trying "
                                "again every %3-%4 s")
                     .arg(where, UntrustedText(errors, host))
                     .arg(kFirstDelayS)
                     .arg(kLastDelayS));
            said = true;
        }
        if (!Pause(delayS * 1000))
            return false;
    }
}

void MqttClient::Connect(const QByteArray &host, int port, int keepaliveS)
{
    if (!caFile.isEmpty() && !AwaitTrustedBroker(QString::fromUtf8(host), port))
        return;
    // A lasting session: the broker keeps it (the subscription and the writes sent meanwhile)
    // while the bridge is away, however long; MQTT 5 ends it at once unless told so.
    mosquitto_property *props = nullptr;
    int rc = mosquitto_property_add_int32(&props, MQTT_PROP_SESSION_EXPIRY_INTERVAL, 0xFFFFFFFFu);
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_connect_bind_v5(mosq, host.constData(), port, keepaliveS, nullptr, props);
    mosquitto_property_free_all(&props);
    if (rc != MOSQ_ERR_SUCCESS) {
        const QString why = rc == MOSQ_ERR_ERRNO ? QString::fromLocal8Bit(strerror(errno))
                                                 : QString::fromUtf8(mosquitto_strerror(rc));
        QMutexLocker lock(&mutex);
        // A service may start before the network: a name that does not resolve yet is said
        // once, as any other failure, and tried again with the back-off.
        if (sayLoss && rc == MOSQ_ERR_EAI)
            notes.append(QStringLiteral("bridge: broker %1: the name %2 does not resolve; trying "
                                        "again quietly every 1 to 30 s")
                             .arg(where, QString::fromUtf8(host)));
        else if (sayLoss)
            notes.append(QStringLiteral("bridge: broker %1 not reachable (%2); trying again")
                             .arg(where, why));
        sayLoss = false;
        Arrived();
    }
    QMutexLocker lock(&mutex);
    if (stopping)
        return;
    // The library's thread reconnects (with the same session settings) whenever the link is gone.
    const int lrc = mosquitto_loop_start(mosq);
    if (lrc != MOSQ_ERR_SUCCESS) {
        notes.append(QStringLiteral("bridge: cannot start the MQTT thread: %1")
                         .arg(QString::fromUtf8(mosquitto_strerror(lrc))));
        fatalNote = true;
        Arrived();
        return;
    }
    loopStarted.store(true);
}

void MqttClient::Stop()
{
    if (!mosq)
        return;
    {
        QMutexLocker lock(&mutex);
        stopping = true;
        stopped.wakeAll();
    }
    if (connecting.joinable())
        connecting.join();
    if (connected.load()) {
        // A clean disconnect sends no will: say it ourselves, and let what is unacknowledged
        // (results, this line) reach the broker first, for two seconds at most.
        Publish(QString::fromUtf8(willTopic), QByteArray(kOffline), 1, true);
        for (int i = 0; i < 200 && pending.load() > 0 && connected.load(); ++i)
            QThread::msleep(10);
    }
    mosquitto_disconnect(mosq);
    if (loopStarted.load())
        mosquitto_loop_stop(mosq, false);
    mosquitto_destroy(mosq);
    mosq = nullptr;
}

bool MqttClient::Publish(const QString &topic, const QByteArray &payload, int qos, bool retain)
{
    if (!mosq || !loopStarted.load() || (qos == 0 && !connected.load()))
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
    else
        MessagesFigure(true).Add();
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
    Arrived();
}

void MqttClient::OnConnect(mosquitto *m, void *obj, int rc, int flags, const mosquitto_property *)
{
    MqttClient *self = static_cast<MqttClient *>(obj);
    if (rc != 0) {
        // A wrong login, or a broker that does not speak MQTT 5: trying again cannot help.
        const bool login = rc == MQTT_RC_BAD_USERNAME_OR_PASSWORD || rc == MQTT_RC_NOT_AUTHORIZED;
        const bool version = rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION || rc == 1;
        QString hint = QStringLiteral("; trying again");
        if (login)
            hint = QStringLiteral(" (check --mqtt-user and --mqtt-password-file)");
        else if (version)
            hint = QStringLiteral(" (the bridge speaks MQTT 5: mosquitto 1.6 or later, or a "
                                  "broker of the same age)");
        self->Note(QStringLiteral("bridge: broker %1 refused the session: %2%3")
                       .arg(self->where,
                            // Below 128: a broker that answered in MQTT 3's words.
                            QString::fromUtf8(rc < 128 ? mosquitto_connack_string(rc)
                                                       : mosquitto_reason_string(rc)),
                            hint),
                   login || version);
        return;
    }
    // Retained messages as they were published, so a retained one sent now is known as such;
    // the stored ones only to a new subscription, not again on every reconnect; and none of
    // the bridge's own publications back. The identifier tells a message of this subscription
    // from one of another the session may have kept (an older bridge's narrower filters).
    mosquitto_property *props = nullptr;
    int src =
        mosquitto_property_add_varint(&props, MQTT_PROP_SUBSCRIPTION_IDENTIFIER, kSubscriptionId);
    for (int i = 0; i < self->subscriptions.size() && src == MOSQ_ERR_SUCCESS; ++i)
        src = mosquitto_subscribe_v5(m, nullptr, self->subscriptions.at(i).constData(), 1,
                                     MQTT_SUB_OPT_NO_LOCAL | MQTT_SUB_OPT_RETAIN_AS_PUBLISHED
                                         | MQTT_SUB_OPT_SEND_RETAIN_NEW,
                                     props);
    mosquitto_property_free_all(&props);
    if (src != MOSQ_ERR_SUCCESS)
        self->SayRefusedSubscription(QString::fromUtf8(mosquitto_strerror(src)));
    int mid = 0;
    self->pending.fetch_add(1);
    if (mosquitto_publish(m, &mid, self->willTopic.constData(), int(strlen(kOnline)), kOnline, 1,
                          true)
        != MOSQ_ERR_SUCCESS)
        self->pending.fetch_sub(1);
    self->connected.store(true);
    ConnectedFigure().Set(1);
    QMutexLocker lock(&self->mutex);
    self->redeliveries.Connected((flags & 1) != 0);  // CONNACK's session present
    self->notes.append(QStringLiteral("bridge: connected to broker %1").arg(self->where));
    self->sayLoss = true;
    self->endsBeforeSession = 0;
    self->connects++;
    self->Arrived();
}

void MqttClient::OnDisconnect(mosquitto *, void *obj, int rc)
{
    MqttClient *self = static_cast<MqttClient *>(obj);
    const bool hadSession = self->connected.exchange(false);
    ConnectedFigure().Set(0);
    if (rc == 0)
        return;  // our own disconnect
    QMutexLocker lock(&self->mutex);
    // A connection that ended before its session began is no loss: a refused login says so
    // itself (and ends the bridge); only a second such end in a row is told.
    if (!hadSession && self->endsBeforeSession++ == 0)
        return;
    if (self->sayLoss)
        self->notes.append(
            QStringLiteral("bridge: lost broker %1 (%2); polling goes on, reconnecting")
                .arg(self->where, QString::fromUtf8(mosquitto_strerror(rc))));
    self->sayLoss = false;
    self->Arrived();
}

void MqttClient::OnMessage(mosquitto *, void *obj, const mosquitto_message *m,
                           const mosquitto_property *props)
{
    MqttClient *self = static_cast<MqttClient *>(obj);
    bool ours = false;
    uint32_t id = 0;
    for (const mosquitto_property *p =
             mosquitto_property_read_varint(props, MQTT_PROP_SUBSCRIPTION_IDENTIFIER, &id, false);
         p && !ours;
         p = mosquitto_property_read_varint(p, MQTT_PROP_SUBSCRIPTION_IDENTIFIER, &id, true))
        ours = id == kSubscriptionId;
    if (!ours)
        return;
    MessagesFigure(false).Add();
    MqttMessage msg;
    msg.topic = QString::fromUtf8(m->topic);
    msg.payload = QByteArray(static_cast<const char *>(m->payload), qMax(m->payloadlen, 0));
    msg.retained = m->retain;
    QMutexLocker lock(&self->mutex);
    if (m->qos > 0 && self->redeliveries.Again(m->mid, msg.topic, msg.payload)) {
        self->notes.append(QStringLiteral("bridge: %1 handed again by the broker after the "
                                          "reconnect: taken once already, left out")
                               .arg(msg.topic));
        self->Arrived();
        return;
    }
    self->inbox.append(msg);
    self->Arrived();
}

void MqttClient::OnSubscribe(mosquitto *, void *obj, int, int count, const int *granted,
                             const mosquitto_property *)
{
    MqttClient *self = static_cast<MqttClient *>(obj);
    for (int i = 0; i < count; ++i) {
        // 0x80 and above: the broker's reason for not subscribing.
        if (granted[i] >= 0x80)
            self->SayRefusedSubscription(QString::fromUtf8(mosquitto_reason_string(granted[i])));
    }
}

void MqttClient::SayRefusedSubscription(const QString &why)
{
    QMutexLocker lock(&mutex);
    if (subscriptionRefusalSaid)
        return;
    subscriptionRefusalSaid = true;
    notes.append(
        QStringLiteral("bridge: broker %1 refused the subscription to %2: %3; no "
                       "writes arrive from .../set")
            .arg(where,
                 subscriptions.isEmpty() ? QString() : QString::fromUtf8(subscriptions.first()),
                 why));
    arrived.wakeAll();
}

void MqttClient::OnPublish(mosquitto *, void *obj, int)
{
    static_cast<MqttClient *>(obj)->pending.fetch_sub(1);
}

void MqttClient::Arrived()
{
    arrived.wakeAll();
    if (wake)
        wake->Notify();
}
