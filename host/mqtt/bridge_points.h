// What the bridge publishes: one point per shown value (an element, a typed value, a tag), its
// topics, and the payloads of its meta, discovery and write-result messages.
//
//   P/status                 online / offline (the last will)
//   P/<station>/status       online / offline
//   P/<station>/<name>       the value as text, retained
//   P/<station>/<name>/meta  {"address":"D500","type":"f32","unit":"m","writable":true,...}
//   P/<station>/<name>/set   a write, QoS 1
//   P/<station>/<name>/result  how it ended
#ifndef DVPHOST_BRIDGE_POINTS_H
#define DVPHOST_BRIDGE_POINTS_H

#include "names/value_types.h"

#include <QByteArray>
#include <QList>
#include <QString>

struct BridgePoint {
    Item item;  // one value: the element(s) behind it, its view with values == 1
    int32_t station = 0;
    QString name;     // tag name or element name ("D101", "Tank.Level", "Tags[2]")
    QString address;  // "D500", "D100.3", "CV235"
    QString type;     // "i16", "f32", "bit"
    bool writable = false;
    QString topic;  // P/<station>/<name>
};

// One point per shown value of the items; false (with the reason) for a name that cannot be a
// topic level or would collide with one of the bridge's own topics.
bool MakeBridgePoints(const QList<Item> &items, const QString &prefix, QList<BridgePoint> *points,
                      QString *error);

// Brokers refuse topics deeper than their own limit (mosquitto 2.0: 201 levels, EMQX: 128),
// and some drop the session that sends one: the bridge keeps below the lower.
const int kMaxTopicLevels = 128;
const int kMaxMqttBytes = 65535;  // an MQTT string's length field

// Why MQTT cannot take text as a string (a topic, a client id): not UTF-8 (an unpaired
// surrogate), U+0000, a control character (U+0001-U+001F, U+007F-U+009F), a non-character
// (U+FDD0-U+FDEF, U+xFFFE, U+xFFFF), over 65,535 bytes; empty when it can.
QString MqttTextProblem(const QString &text);
// The same for a topic or filter, with its depth.
QString TopicProblem(const QString &topic);

QString StatusTopic(const QString &prefix);
QString StationStatusTopic(const QString &prefix, int32_t station);

QByteArray MetaJson(const BridgePoint &p);

// Home Assistant discovery: the config topic and its record for one point. Its ids are the
// text with every character but ASCII letters, digits and '-' made '_', and a short hash of the
// exact text, so that names that differ only there (Pump.1, Pump_1, 水位, 温度) stay apart and a
// point keeps its id across restarts.
QString HaId(const QString &text);
QString DiscoveryTopic(const QString &haPrefix, const QString &nodeId, const BridgePoint &p);
QByteArray DiscoveryJson(const BridgePoint &p, const QString &prefix, const QString &nodeId);

// How a write ended: confirmed, given-up, dropped, refused, ... with the reason in words.
struct WriteResult {
    QString outcome;
    QString reason;
    QByteArray value;  // the payload that asked for it
    qint64 seq = 0;    // counts the bridge's write messages, so a reader can tell repeats
};
QByteArray ResultJson(const WriteResult &r);

#endif
