/*
 * Turns the polled items into the points the bridge publishes, and builds the topics and JSON that
 * go with each. MakeBridgePoints settles a point's name, type, writability and topic once; the
 * meta and discovery functions read them from there, so the messages about a point agree. The
 * checks on what MQTT can carry as text are here as well, and the option reader uses them for
 * prefixes and the client id. Nothing is kept between calls.
 */
#include "bridge_points.h"

#include "names/display_text.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cfloat>

namespace {

bool IsBitArea(int32_t area)
{
    return ValueWidth(area) == 1;
}

// A raw value's range in the point's type, before scale and offset.
void RawRange(ValueType t, double *lo, double *hi)
{
    // DiscoveryJson scales these bounds into the limits of a writable number.
    switch (t) {
    case ValueType::U16:
    case ValueType::Hex:
    case ValueType::Bin:
        *lo = 0;
        *hi = 65535;
        break;
    case ValueType::I32:
        *lo = -2147483648.0;
        *hi = 2147483647.0;
        break;
    case ValueType::U32:
        *lo = 0;
        *hi = 4294967295.0;
        break;
    // The lowest float is -FLT_MAX; FLT_MIN is the smallest positive normal one.
    case ValueType::F32:
        *lo = -FLT_MAX;
        *hi = FLT_MAX;
        break;
    // Every type not listed gets the range of a signed 16-bit word.
    default:
        *lo = -32768;
        *hi = 32767;
        break;
    }
}

// Home Assistant's ids take letters, digits, '_' and '-'.
QString Sanitised(const QString &text)
{
    // The test for < 128 is needed because isLetterOrNumber also accepts letters such as 水.
    // Different texts can give the same result, which is why HaId adds a hash.
    QString out;
    for (const QChar c : text)
        out += (c.isLetterOrNumber() && c.unicode() < 128) || c == QLatin1Char('-')
                   ? c
                   : QLatin1Char('_');
    return out;
}

// The station comes first, since the same name may be polled on several stations.
QString PointId(const BridgePoint &p)
{
    return QString::number(p.station) + QLatin1Char('_') + HaId(p.name);
}

// The kind is a level of the discovery topic, so a point that changes from read only to writable
// moves to another config topic.
QString Kind(const BridgePoint &p)
{
    if (p.type == QLatin1String("bit"))
        return p.writable ? QStringLiteral("switch") : QStringLiteral("binary_sensor");
    return p.writable ? QStringLiteral("number") : QStringLiteral("sensor");
}

}  // namespace

// The hash is taken over the text before sanitising; its eight hex digits are the first 32 bits of
// the SHA-1. Changing the recipe changes each unique_id and discovery topic, and Home Assistant
// would take the points for new entities.
QString HaId(const QString &text)
{
    const QByteArray hash = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1);
    return Sanitised(text) + QLatin1Char('_') + QString::fromLatin1(hash.toHex().left(8));
}

QString MqttTextProblem(const QString &text)
{
    for (int i = 0; i < text.size(); ++i) {
        uint code = text.at(i).unicode();
        // A character past U+FFFF takes two QChars: U+1F600 is D83D DE00. Both are joined into one
        // code and the second is skipped, or the next round would report it as unpaired.
        if (QChar::isHighSurrogate(code) && i + 1 < text.size()
            && text.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        } else if (QChar::isSurrogate(code)) {
            return QStringLiteral("an unpaired surrogate (not UTF-8)");
        }
        if (IsControlCharacter(code))
            return QStringLiteral("control character ") + CodePointName(code);
        // The mask finds the last two code points of every plane: U+FFFE and U+FFFF, but also
        // U+1FFFE and U+1FFFF.
        if ((code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE)
            return QStringLiteral("non-character ") + CodePointName(code);
    }
    // The limit counts UTF-8 bytes, not characters: 水 takes three, so 21845 of them just fit into
    // 65535.
    const int bytes = text.toUtf8().size();
    if (bytes > kMaxMqttBytes)
        return QStringLiteral("%1 bytes, more than MQTT's %2")
            .arg(QString::number(bytes), QString::number(kMaxMqttBytes));
    return QString();
}

// '+' and '#' pass, since a filter may hold them; BadPrefix and MakeBridgePoints refuse them where
// a plain topic is needed. "dvp/1/D101/result" has three slashes and so four levels.
QString TopicProblem(const QString &topic)
{
    const QString text = MqttTextProblem(topic);
    if (!text.isEmpty())
        return text;
    const int levels = topic.count(QLatin1Char('/')) + 1;
    if (levels > kMaxTopicLevels)
        return QStringLiteral("%1 topic levels, more than the %2 brokers take")
            .arg(QString::number(levels), QString::number(kMaxTopicLevels));
    return QString();
}

// Points are appended as they are made, so after false the list still holds those before the bad
// one.
bool MakeBridgePoints(const QList<Item> &items, const QString &prefix, QList<BridgePoint> *points,
                      QString *error)
{
    QSet<QString> topics;
    for (const Item &item : items) {
        const VarAddress &a = item.address;
        // Called without values: just the number of shown values and their names are used.
        const QList<ShownValue> shown = ShowValues(item, QList<int64_t>(), WordOrder::LowFirst);
        // Elements behind one shown value: four words shown as two f32 give 2, so the points start
        // at index + 0 and index + 2. qMax keeps it at 1 when more values are shown than there are
        // elements.
        const int per = shown.isEmpty() ? 1 : qMax(1, a.count / shown.size());
        for (int j = 0; j < shown.size(); ++j) {
            BridgePoint p;
            // The point gets its own copy of the item, narrowed to one value; EffectiveType and
            // the discovery limits work on this copy.
            p.item = item;
            p.item.address.index = a.index + j * per;
            p.item.address.count = per;
            p.item.view.values = 1;
            if (!item.view.tag.isEmpty())
                p.item.view.tag = shown.at(j).name;
            p.item.address.text = ElementName(a.areaType, p.item.address.index);
            p.item.countGiven = false;
            p.station = a.station;
            p.name = shown.at(j).name;
            p.address = p.item.address.text;
            if (item.view.bit >= 0)
                p.address += QStringLiteral(".%1").arg(item.view.bit);
            // A bit of a word is a "bit" as well, although its area holds words.
            p.type = IsBitArea(a.areaType) || item.view.bit >= 0
                         ? QStringLiteral("bit")
                         : ValueTypeName(EffectiveType(p.item));
            // Inputs and a bit of a word are read only; the rest is written as it is read.
            p.writable = a.areaType != AreaX && item.view.bit < 0;
            const QString last = p.name.section(QLatin1Char('/'), -1);
            // A '/' inside a name is allowed and adds a level, so "Tank/Level" passes.
            if (p.name.contains(QLatin1Char('+')) || p.name.contains(QLatin1Char('#'))
                || p.name.startsWith(QLatin1Char('/')) || p.name.endsWith(QLatin1Char('/'))
                || p.name.contains(QStringLiteral("//"))) {
                *error = QStringLiteral(
                             "%1: a name with '+', '#' or an empty level cannot be an MQTT topic")
                             .arg(p.name);
                return false;
            }
            // "status" is taken only as a whole name, by StationStatusTopic, so "Tank/status" is
            // fine. The others clash as a last level: "Tank/set" would be the command topic of a
            // point "Tank".
            if (p.name == QLatin1String("status") || last == QLatin1String("set")
                || last == QLatin1String("meta") || last == QLatin1String("result")) {
                *error = QStringLiteral("%1: the name would clash with the bridge's own topics "
                                        "(status, .../set, .../meta, .../result)")
                             .arg(p.name);
                return false;
            }
            // One arg(): a '%' in the prefix or the name is no placeholder.
            p.topic = QStringLiteral("%1/%2/%3").arg(prefix, QString::number(p.station), p.name);
            // The deepest and longest of the point's topics; the broker would refuse it, and
            // mosquitto drops the whole session for it.
            const QString problem = TopicProblem(p.topic + QStringLiteral("/result"));
            if (!problem.isEmpty()) {
                *error = QStringLiteral("%1: the name cannot be an MQTT topic under %2: %3")
                             .arg(p.name, prefix, problem);
                return false;
            }
            // The station is part of the topic, so the same name on two stations is no clash.
            if (topics.contains(p.topic)) {
                *error = QStringLiteral("%1 is polled twice on station %2")
                             .arg(p.name, QString::number(p.station));
                return false;
            }
            topics.insert(p.topic);
            points->append(p);
        }
    }
    return true;
}

QString StatusTopic(const QString &prefix)
{
    return prefix + QStringLiteral("/status");
}

QString StationStatusTopic(const QString &prefix, int32_t station)
{
    return QStringLiteral("%1/%2/status").arg(prefix, QString::number(station));
}

QByteArray MetaJson(const BridgePoint &p)
{
    QJsonObject o;
    o.insert(QStringLiteral("station"), p.station);
    o.insert(QStringLiteral("address"), p.address);
    o.insert(QStringLiteral("type"), p.type);
    o.insert(QStringLiteral("unit"), p.item.view.unit);
    o.insert(QStringLiteral("writable"), p.writable);
    // Left out when neutral: a reader takes a missing scale as 1 and a missing offset as 0.
    if (p.item.view.scale != 1 || p.item.view.offset != 0) {
        o.insert(QStringLiteral("scale"), p.item.view.scale);
        o.insert(QStringLiteral("offset"), p.item.view.offset);
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Node id and name pass through HaId, so a '/' or '+' in them cannot add a level or a wildcard.
QString DiscoveryTopic(const QString &haPrefix, const QString &nodeId, const BridgePoint &p)
{
    return QStringLiteral("%1/%2/%3/%4/config").arg(haPrefix, Kind(p), HaId(nodeId), PointId(p));
}

QByteArray DiscoveryJson(const BridgePoint &p, const QString &prefix, const QString &nodeId)
{
    QJsonObject o;
    o.insert(QStringLiteral("name"), p.name);
    // Made of the same parts as the topic but without the kind, so it stays the same when a point
    // becomes writable.
    o.insert(QStringLiteral("unique_id"), HaId(nodeId) + QLatin1Char('_') + PointId(p));
    o.insert(QStringLiteral("state_topic"), p.topic);
    if (p.writable)
        o.insert(QStringLiteral("command_topic"), p.topic + QStringLiteral("/set"));
    QJsonArray availability;
    // With mode "all" the entity is available only while both the bridge and its station are
    // online. "online" and "offline" are Home Assistant's default payloads, so none are named.
    availability.append(QJsonObject{{QStringLiteral("topic"), StatusTopic(prefix)}});
    availability.append(
        QJsonObject{{QStringLiteral("topic"), StationStatusTopic(prefix, p.station)}});
    o.insert(QStringLiteral("availability"), availability);
    o.insert(QStringLiteral("availability_mode"), QStringLiteral("all"));
    if (p.type == QLatin1String("bit")) {
        o.insert(QStringLiteral("payload_on"), QStringLiteral("1"));
        o.insert(QStringLiteral("payload_off"), QStringLiteral("0"));
        // For a switch, payload_on and payload_off are the commands it sends, and these name the
        // states it reads back.
        if (p.writable) {
            o.insert(QStringLiteral("state_on"), QStringLiteral("1"));
            o.insert(QStringLiteral("state_off"), QStringLiteral("0"));
        }
    } else {
        if (!p.item.view.unit.isEmpty())
            o.insert(QStringLiteral("unit_of_measurement"), p.item.view.unit);
        if (p.writable) {
            double lo = 0, hi = 0;
            RawRange(EffectiveType(p.item), &lo, &hi);
            const double s = p.item.view.scale, off = p.item.view.offset;
            // A negative scale swaps the ends: an unsigned word with scale -1 runs from -65535 to
            // 0. Without these limits Home Assistant would allow only 1 to 100.
            o.insert(QStringLiteral("min"), qMin(lo * s + off, hi * s + off));
            o.insert(QStringLiteral("max"), qMax(lo * s + off, hi * s + off));
            // One raw count is the smallest change that can be written, so a scale of 0.1 gives
            // step 0.1. Home Assistant takes no step below 0.001.
            o.insert(QStringLiteral("step"),
                     EffectiveType(p.item) == ValueType::F32 ? 0.001 : qMax(qAbs(s), 0.001));
            o.insert(QStringLiteral("mode"), QStringLiteral("box"));
        }
    }
    QJsonObject device;
    // The points of one station under one node id share this identifier, which groups them as one
    // device.
    device.insert(QStringLiteral("identifiers"),
                  QJsonArray{HaId(nodeId) + QLatin1Char('_') + QString::number(p.station)});
    device.insert(QStringLiteral("name"),
                  QStringLiteral("%1 station %2").arg(prefix, QString::number(p.station)));
    device.insert(QStringLiteral("manufacturer"), QStringLiteral("Delta"));
    device.insert(QStringLiteral("model"), QStringLiteral("DVP"));
    o.insert(QStringLiteral("device"), device);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray ResultJson(const WriteResult &r)
{
    QJsonObject o;
    o.insert(QStringLiteral("outcome"), r.outcome);
    if (!r.reason.isEmpty())
        o.insert(QStringLiteral("reason"), r.reason);
    // All of it, a NUL too: the payload as it came.
    o.insert(QStringLiteral("value"), QString::fromUtf8(r.value.constData(), r.value.size()));
    // JSON numbers are read as doubles, which hold whole numbers exactly up to 2^53.
    o.insert(QStringLiteral("seq"), double(r.seq));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}
