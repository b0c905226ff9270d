/*
 * Declares the bridge's command-line options and turns the parsed values into one BridgeOptions,
 * stopping at the first problem with a one-line reason. AddBridgeOptions has to run before the
 * parser parses and ReadBridgeOptions after it. The struct is filled as the checks go, so after a
 * false return it holds a mix of read and default values. Prefixes and the client id are held to
 * the same MQTT text rules as the point topics. The password file is only named in the options;
 * ReadPasswordFile opens it in a separate call.
 */
#include "bridge_options.h"

#include "bridge_points.h"
#include "value_store.h"

#include <QCommandLineParser>
#include <QFile>
#include <QUrl>

namespace {

// The same names as in AddBridgeOptions: one declared there but left out here would be silently
// ignored with another command instead of refused.
const char *const kNames[] = {
    "mqtt",      "topic-prefix",       "republish",     "ha-discovery",   "ha-prefix",
    "mqtt-user", "mqtt-password-file", "mqtt-cafile",   "mqtt-client-id", "payload",
    "deadband",  "state-dir",          "store-max-kib", "store-max-age"};

// A whole number in lo..hi given with --option, or the default kept.
bool ReadNumber(const QCommandLineParser &p, const char *option, qint64 lo, qint64 hi,
                const char *unit, qint64 *out, QString *error)
{
    const QString name = QLatin1String(option);
    if (!p.isSet(name))
        return true;
    bool ok = false;
    // toLongLong clears ok for an empty text, trailing letters or a number past 64 bits, so "10k"
    // is refused and not read as 10.
    const qint64 v = p.value(name).toLongLong(&ok);
    if (!ok || v < lo || v > hi) {
        *error = QStringLiteral("--%1 %2: expected %3 %4..%5")
                     .arg(name, p.value(name), QLatin1String(unit), QString::number(lo),
                          QString::number(hi));
        return false;
    }
    *out = v;
    return true;
}

// MQTT's wildcards and the topic separator at its ends would make topics no one can subscribe
// to exactly.
bool BadPrefix(const QString &p)
{
    // An empty prefix counts as bad too: P/<station>/<name> would then begin with '/'. A '/'
    // inside is fine, so "plant/a" passes as two levels.
    return p.isEmpty() || p.contains(QLatin1Char('+')) || p.contains(QLatin1Char('#'))
           || p.startsWith(QLatin1Char('/')) || p.endsWith(QLatin1Char('/'))
           || p.contains(QLatin1Char('\0'));
}

// below: the least the bridge puts under the prefix in its deepest topics.
bool CheckPrefix(const char *option, const QString &prefix, const QString &below, QString *error)
{
    if (BadPrefix(prefix)) {
        *error = QStringLiteral("--%1 '%2': give a topic without '+', '#' or a '/' at either end")
                     .arg(QLatin1String(option), prefix);
        return false;
    }
    // The prefix is tried with a suffix, because its own depth and length say too little.
    // "/255/x/result" adds three levels, so a topic prefix of 125 levels just fits the 128 allowed
    // and one of 126 fails here. Longer point names are checked again in MakeBridgePoints.
    const QString problem = TopicProblem(prefix + below);
    if (!problem.isEmpty()) {
        *error = QStringLiteral("--%1 '%2': topics under it cannot be MQTT topics: %3")
                     .arg(QLatin1String(option), prefix, problem);
        return false;
    }
    return true;
}

}  // namespace

// The prefix "plant/a" gives "dvphost-plant%2Fa". The encoded text is plain ASCII, so fromLatin1
// loses nothing. Each encoded byte takes three characters, which can make the id much longer than
// the prefix.
QString DefaultClientId(const QString &topicPrefix)
{
    // Percent-encoded ('/' as %2F, '%' as %25): two prefixes never share a client id, and so
    // never throw each other off the broker or take over each other's session.
    return QStringLiteral("dvphost-") + QString::fromLatin1(QUrl::toPercentEncoding(topicPrefix));
}

void AddBridgeOptions(QCommandLineParser *p)
{
    // No default is given to the parser itself, so isSet and an empty value() tell
    // ReadBridgeOptions that an option was left out. The defaults named in these texts are copies:
    // 102400 KiB and 604800 s stand for 100 * 1024 and 7 * 24 * 3600 in BridgeOptions, and have to
    // change with them.
    p->addOptions({
        {QStringLiteral("mqtt"),
         QStringLiteral(
             "bridge: the MQTT broker (port 1883, 8883 with --mqtt-cafile, when not given)."),
         QStringLiteral("host:port")},
        {QStringLiteral("topic-prefix"),
         QStringLiteral("bridge: first level of every topic (default dvp)."), QStringLiteral("p")},
        {QStringLiteral("republish"),
         QStringLiteral("bridge: publish every value again at least every s seconds (default 60)."),
         QStringLiteral("s")},
        {QStringLiteral("ha-discovery"),
         QStringLiteral("bridge: publish Home Assistant MQTT discovery records for each tag.")},
        {QStringLiteral("ha-prefix"),
         QStringLiteral("bridge: Home Assistant's discovery prefix (default homeassistant)."),
         QStringLiteral("p")},
        {QStringLiteral("mqtt-user"), QStringLiteral("bridge: user name for the broker."),
         QStringLiteral("name")},
        {QStringLiteral("mqtt-password-file"),
         QStringLiteral("bridge: file whose first line is the broker password."),
         QStringLiteral("file")},
        {QStringLiteral("mqtt-cafile"),
         QStringLiteral("bridge: talk TLS to the broker, trusting the CAs in this PEM file."),
         QStringLiteral("file")},
        {QStringLiteral("mqtt-client-id"),
         QStringLiteral("bridge: MQTT client id (default dvphost-PREFIX, percent-encoded); its "
                        "session keeps writes "
                        "sent while the bridge was away."),
         QStringLiteral("id")},
        {QStringLiteral("payload"),
         QStringLiteral("bridge: plain (the value as text, the default) or json "
                        "({\"value\",\"ts\",\"quality\",\"seq\"})."),
         QStringLiteral("kind")},
        {QStringLiteral("deadband"),
         QStringLiteral("bridge: publish a value only when it moved by at least AMOUNT (or "
                        "AMOUNT% of it) since the last one published; NAME= for one tag or "
                        "element, without for every other; repeatable."),
         QStringLiteral("[NAME=]AMOUNT[%]")},
        {QStringLiteral("state-dir"),
         QStringLiteral("bridge: where values wait while the broker is away (default "
                        "$XDG_STATE_HOME/dvphost or ~/.local/state/dvphost)."),
         QStringLiteral("dir")},
        {QStringLiteral("store-max-kib"),
         QStringLiteral("bridge: most KiB of waiting values kept, the oldest dropped beyond "
                        "(default 102400)."),
         QStringLiteral("n")},
        {QStringLiteral("store-max-age"),
         QStringLiteral("bridge: waiting values older than s seconds are dropped (default "
                        "604800, 7 days)."),
         QStringLiteral("s")},
    });
}

// Expects *o freshly constructed: several options that are not given keep what it holds, and
// deadbands are appended to its list.
bool ReadBridgeOptions(const QCommandLineParser &p, bool bridge, BridgeOptions *o, QString *error)
{
    // For another command, true means only that no bridge option was given; *o is left as it came,
    // its host empty.
    if (!bridge) {
        for (const char *name : kNames) {
            if (p.isSet(QLatin1String(name))) {
                *error = QStringLiteral("--%1 goes with bridge").arg(QLatin1String(name));
                return false;
            }
        }
        return true;
    }
    if (!p.isSet(QStringLiteral("mqtt"))) {
        *error = QStringLiteral("bridge: give the broker with --mqtt HOST:PORT");
        return false;
    }
    // Read before --mqtt is taken apart, since the default port depends on whether TLS is used.
    o->caFile = p.value(QStringLiteral("mqtt-cafile"));
    const QString m = p.value(QStringLiteral("mqtt"));
    // "broker:1884" splits into host "broker" and port 1884; "broker" alone keeps the default
    // port. "broker:" is refused, since toInt fails on the empty text after the colon.
    const int colon = m.lastIndexOf(QLatin1Char(':'));
    o->host = colon < 0 ? m : m.left(colon);
    o->port = o->caFile.isEmpty() ? 1883 : 8883;
    if (colon >= 0) {
        bool ok = false;
        o->port = m.mid(colon + 1).toInt(&ok);
        if (!ok || o->port < 1 || o->port > 65535) {
            *error = QStringLiteral("--mqtt %1: expected HOST:PORT").arg(m);
            return false;
        }
    }
    // Catches ":1883", whose port is valid, and an empty --mqtt value.
    if (o->host.isEmpty()) {
        *error = QStringLiteral("--mqtt %1: expected HOST:PORT").arg(m);
        return false;
    }
    // value() is empty for an option not given, so without isSet the default prefix would be
    // overwritten. A prefix given as empty is taken over and then refused by CheckPrefix.
    if (p.isSet(QStringLiteral("topic-prefix")))
        o->topicPrefix = p.value(QStringLiteral("topic-prefix"));
    // Its deepest topics are P/<station>/<name>/result.
    if (!CheckPrefix("topic-prefix", o->topicPrefix, QStringLiteral("/255/x/result"), error))
        return false;
    if (p.isSet(QStringLiteral("republish"))) {
        bool ok = false;
        o->republishS = p.value(QStringLiteral("republish")).toInt(&ok);
        if (!ok || o->republishS < 1 || o->republishS > 86400) {
            *error = QStringLiteral("--republish %1: expected seconds 1..86400")
                         .arg(p.value(QStringLiteral("republish")));
            return false;
        }
    }
    o->haDiscovery = p.isSet(QStringLiteral("ha-discovery"));
    // The prefix is checked even when --ha-discovery is not given. Its suffix adds four levels,
    // one more than for the topic prefix.
    if (p.isSet(QStringLiteral("ha-prefix")))
        o->haPrefix = p.value(QStringLiteral("ha-prefix"));
    // Discovery topics are H/<kind>/<node>/<point>/config.
    if (!CheckPrefix("ha-prefix", o->haPrefix, QStringLiteral("/binary_sensor/n/p/config"), error))
        return false;
    o->user = p.value(QStringLiteral("mqtt-user"));
    o->passwordFile = p.value(QStringLiteral("mqtt-password-file"));
    // MQTT 3.1.1 does not allow a password without a user name; a user name alone is accepted.
    if (!o->passwordFile.isEmpty() && o->user.isEmpty()) {
        *error = QStringLiteral("--mqtt-password-file goes with --mqtt-user");
        return false;
    }
    if (!o->caFile.isEmpty() && !QFile::exists(o->caFile)) {
        *error = QStringLiteral("--mqtt-cafile %1: no such file").arg(o->caFile);
        return false;
    }
    // Has to come after the topic prefix is settled, since the default id is made from it. An id
    // given as empty counts as not given. ownId is kept so that the last check can name the option
    // the user has to change.
    o->clientId = p.value(QStringLiteral("mqtt-client-id"));
    const bool ownId = !o->clientId.isEmpty();
    if (!ownId)
        o->clientId = DefaultClientId(o->topicPrefix);
    const QString payload = p.value(QStringLiteral("payload"));
    // The comparison is exact, so "JSON" is refused. Without the option the text is empty, which
    // leaves jsonPayload false, that is plain.
    if (p.isSet(QStringLiteral("payload")) && payload != QLatin1String("plain")
        && payload != QLatin1String("json")) {
        *error = QStringLiteral("--payload %1: expected plain or json").arg(payload);
        return false;
    }
    o->jsonPayload = payload == QLatin1String("json");
    // The one option read with values(), which returns every occurrence; value() would give just
    // the last.
    for (const QString &text : p.values(QStringLiteral("deadband"))) {
        Deadband d;
        if (!ParseDeadband(text, &d, error))
            return false;
        o->deadbands.append(d);
    }
    o->stateDir = p.isSet(QStringLiteral("state-dir")) ? p.value(QStringLiteral("state-dir"))
                                                       : DefaultStateDir();
    // Refused whether the empty text was given or came from DefaultStateDir.
    if (o->stateDir.isEmpty()) {
        *error = QStringLiteral("--state-dir: give a directory");
        return false;
    }
    // The upper bounds are 1 TiB (2^30 KiB) and ten years of 365 days (315360000 seconds). Zero is
    // refused for both, so it cannot be used to mean "no limit".
    if (!ReadNumber(p, "store-max-kib", 1, qint64(1) << 30, "KiB", &o->storeMaxKib, error)
        || !ReadNumber(p, "store-max-age", 1, qint64(10) * 365 * 86400, "seconds", &o->storeMaxAgeS,
                       error))
        return false;
    // A default id can fail too, though only by its length: 30000 bytes of non-ASCII prefix pass
    // CheckPrefix but become 90000 once encoded.
    const QString problem = MqttTextProblem(o->clientId);
    if (!problem.isEmpty()) {
        *error = ownId ? QStringLiteral("--mqtt-client-id '%1': not an MQTT client id: %2")
                             .arg(o->clientId, problem)
                       : QStringLiteral("--topic-prefix: the client id made of it is %1; give "
                                        "one with --mqtt-client-id")
                             .arg(problem);
        return false;
    }
    return true;
}

// *password is written only on success; on false it keeps what it held.
bool ReadPasswordFile(const QString &path, QByteArray *password, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("--mqtt-password-file %1: %2").arg(path, f.errorString());
        return false;
    }
    // readLine keeps the line end, and without QIODevice::Text a "\r\n" arrives as both
    // characters, so "abc\r\n" needs two rounds to become "abc". Spaces are not trimmed: they
    // count as part of the password.
    QByteArray line = f.readLine(4096);
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    // Sent, it would only be refused by the broker; an empty file is a slip in the set-up.
    if (line.isEmpty()) {
        *error = QStringLiteral("--mqtt-password-file %1: the first line is empty (it holds the "
                                "broker password)")
                     .arg(path);
        return false;
    }
    *password = line;
    return true;
}
