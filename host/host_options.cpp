/*
 * Declares dvphost's general options on a Qt command line parser and, once it has parsed, turns
 * their texts into a HostOptions. Defaults live in the initialisers of HostOptions and its
 * LinkSettings, so a reader whose option is absent mostly leaves its field alone, and the help
 * texts repeat those defaults by hand. The readers run link first, then driver settings, values
 * and metrics; the first refusal stops the chain with a one-line message. The format is read by a
 * separate call, because its default depends on the command.
 */
#include "host_options.h"

#include "console.h"
#include "wire/listen_address.h"
#include "names/pair_views.h"

#include <QCommandLineParser>

#include <algorithm>
#include <iterator>

namespace {

const quint16 kModbusTcpPort = 502;

// HOST:PORT, [V6-ADDRESS]:PORT, or (with a default port) HOST, [V6-ADDRESS] or a bare IPv6
// address; false when no host or no port 1..65535 is there.
bool SplitHostPort(const QString &text, int defaultPort, QString *host, quint16 *port)
{
    // The whole text is the host until a port is found. This is what remains for a plain name, and
    // for a bare IPv6 address such as ::1, whose several colons cannot be told from a port
    // separator.
    QString h = text;
    QString p;
    if (text.startsWith(QLatin1Char('['))) {
        const int close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        // For [::1]:502 the closing bracket is at index 4, so the host is the 3 characters ::1 and
        // the rest is :502. The brackets are not part of the host handed back.
        h = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        // Only a colon may follow the bracket: [::1]502 is refused rather than read as an address
        // with its tail ignored.
        if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':')))
            return false;
        p = rest.mid(1);
        if (rest.isEmpty())
            p.clear();
    } else if (text.count(QLatin1Char(':')) == 1) {
        // Exactly one colon separates host from port. With two or more the text stays whole, so
        // fe80::1:502 is an address ending in 502 on the default port; naming a port for IPv6
        // takes the brackets.
        const int colon = text.indexOf(QLatin1Char(':'));
        h = text.left(colon);
        p = text.mid(colon + 1);
    }
    // An empty port passes only when there is a default to stand in for it. When port text is
    // present, toInt on the next line overwrites this flag with its own verdict. A trailing colon
    // counts as an empty port too: with default 502, "plc:" gives plc and 502.
    bool ok = p.isEmpty() && defaultPort > 0;
    const int n = p.isEmpty() ? defaultPort : p.toInt(&ok);
    // Both outputs are written only after this check, so a refused text leaves the caller's host
    // and port as they were. The range check comes before the narrowing to quint16, which would
    // otherwise turn 65537 into 1.
    if (h.isEmpty() || !ok || n < 1 || n > 65535)
        return false;
    *host = h;
    *port = quint16(n);
    return true;
}

// The rates a serial port and a device server take; another is a typing slip (9601).
const int kStandardBauds[] = {
    50,     75,     110,    134,     150,     200,     300,     600,     1200,    1800,    2400,
    4800,   9600,   14400,  19200,   28800,   38400,   57600,   76800,   115200,  230400,  460800,
    500000, 576000, 921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000};

// Accepts a rate only if it is in the table: 9601 parses as a number and is still refused. On
// refusal the rate already in the settings stays.
bool ReadBaud(const QCommandLineParser &p, LinkSettings *link, QString *message)
{
    // Records whether the user chose the rate, which the number alone cannot tell: an explicit
    // 9600 equals the default.
    link->baudGiven = p.isSet(QStringLiteral("baud"));
    if (!link->baudGiven)
        return true;
    const QString v = p.value(QStringLiteral("baud"));
    bool ok = false;
    const int baud = v.toInt(&ok);
    if (ok
        && std::find(std::begin(kStandardBauds), std::end(kStandardBauds), baud)
               != std::end(kStandardBauds)) {
        link->baud = baud;
        return true;
    }
    *message = QStringLiteral("--baud %1: not a standard baud rate (standard: 1200, 2400, 4800, "
                              "9600, 19200, 38400, 57600, 115200 and others up to 4000000)")
                   .arg(v);
    return false;
}

// The link: a serial port, a TCP serial device server or a Modbus TCP device, its line settings
// and timeouts.
bool ReadLinkOptions(const QCommandLineParser &p, HostOptions *o, QString *message)
{
    // Counts the kinds of link named, so both none and two or more are refused. An option repeated
    // counts once, since isSet only tells whether it appeared.
    const int links = int(p.isSet(QStringLiteral("port"))) + int(p.isSet(QStringLiteral("tcp")))
                      + int(p.isSet(QStringLiteral("modbus-tcp")));
    if (links != 1) {
        *message = QStringLiteral("give exactly one of --port DEVICE, --tcp HOST:PORT and "
                                  "--modbus-tcp HOST[:PORT]");
        return false;
    }
    if (p.isSet(QStringLiteral("modbus-tcp"))) {
        const QString t = p.value(QStringLiteral("modbus-tcp"));
        if (!SplitHostPort(t, kModbusTcpPort, &o->link.tcpHost, &o->link.tcpPort)) {
            *message = QStringLiteral("--modbus-tcp %1: expected HOST or HOST:PORT (port 1..65535, "
                                      "default 502; [ADDRESS]:PORT for IPv6)")
                           .arg(t);
            return false;
        }
        // Either framing choice contradicts Modbus TCP's own. When both are given, the message
        // names --rtu; --forward is reported on the next attempt.
        if (p.isSet(QStringLiteral("rtu")) || p.isSet(QStringLiteral("forward"))) {
            *message = QStringLiteral("--modbus-tcp frames its own requests: leave out %1")
                           .arg(p.isSet(QStringLiteral("rtu")) ? QStringLiteral("--rtu")
                                                               : QStringLiteral("--forward"));
            return false;
        }
        // The choice is kept twice: in the options, for the driver's framing, and in the link
        // settings, for the link. The two must agree.
        o->modbusTcp = true;
        o->link.modbusTcp = true;
        // The transaction number tells an earlier request's answer: no need to wait it out.
        o->link.waitForLateReplies = false;
    }
    // Empty when --port is absent, as the option is declared without a default value.
    o->link.port = p.value(QStringLiteral("port"));
    if (p.isSet(QStringLiteral("tcp"))) {
        const QString t = p.value(QStringLiteral("tcp"));
        // The last colon is taken, so ::1:4001 splits into ::1 and 4001. A position of 0 means an
        // empty host, and the port is then not even parsed: ok stays false and the text is
        // refused. Unlike --modbus-tcp, there is no default port.
        const int colon = t.lastIndexOf(QLatin1Char(':'));
        bool ok = false;
        const int port = colon > 0 ? t.mid(colon + 1).toInt(&ok) : 0;
        if (!ok || port < 1 || port > 65535) {
            *message = QStringLiteral("--tcp %1: expected HOST:PORT").arg(t);
            return false;
        }
        o->link.tcpHost = t.left(colon);
        o->link.tcpPort = quint16(port);
    }
    o->rtu = p.isSet(QStringLiteral("rtu"));
    o->link.rtu = o->rtu;
    // Must come before the options are read: ReadIntOption leaves its target alone when the option
    // is absent, so 8 holds for plain --rtu, while an explicit --data-bits 7 replaces it and is
    // caught below.
    if (o->rtu)
        o->link.dataBits = 8;  // RTU is 8 data bits; parity stays even unless given
    // The chain stops at the first failure, so the message is that option's and no later reader
    // overwrites it.
    if (!ReadBaud(p, &o->link, message)
        || !ReadIntOption(p, QStringLiteral("data-bits"), 7, 8, &o->link.dataBits, message)
        || !ReadIntOption(p, QStringLiteral("stop-bits"), 1, 2, &o->link.stopBits, message)
        || !ReadIntOption(p, QStringLiteral("timeout"), 1, 600000, &o->link.responseTimeoutMs,
                          message)
        || !ReadIntOption(p, QStringLiteral("char-timeout"), 1, 60000, &o->link.charTimeoutMs,
                          message))
        return false;
    // Checked after --data-bits has been read, since only then is the final value known.
    if (o->rtu && o->link.dataBits != 8) {
        *message =
            QStringLiteral("--rtu needs 8 data bits (--data-bits %1 given)").arg(o->link.dataBits);
        return false;
    }
    // The stored letter also enters the character length: BitsPerChar adds a parity bit for
    // anything but 'N', so 7E1 is 1+7+1+1 = 10 bits and 8N1 is 1+8+0+1 = 10.
    if (p.isSet(QStringLiteral("parity"))) {
        const QString v = p.value(QStringLiteral("parity")).toLower();
        if (v == QLatin1String("none") || v == QLatin1String("n"))
            o->link.parity = 'N';
        else if (v == QLatin1String("even") || v == QLatin1String("e"))
            o->link.parity = 'E';
        else if (v == QLatin1String("odd") || v == QLatin1String("o"))
            o->link.parity = 'O';
        else {
            *message = QStringLiteral("--parity %1: expected none, even or odd").arg(v);
            return false;
        }
    }
    return true;
}

// What the driver is told: stations, retries, request size, framing, read plan.
bool ReadDriverSettings(const QCommandLineParser &p, HostOptions *o, QString *message)
{
    // --station is read with the command, whose range it is (command_line.cpp).
    if (!ReadIntOption(p, QStringLiteral("retries"), 0, 1000, &o->retries, message)
        || !ReadIntOption(p, QStringLiteral("per-request"), 1, 255, &o->perRequest, message)
        || !ReadIntOption(p, QStringLiteral("turnaround"), 0, 10000, &o->turnaroundMs, message))
        return false;
    if (p.isSet(QStringLiteral("plan"))) {
        const QString v = p.value(QStringLiteral("plan")).toLower();
        if (v != QLatin1String("time") && v != QLatin1String("spans")) {
            *message = QStringLiteral("--plan %1: expected time or spans").arg(v);
            return false;
        }
        // Only two names get this far, so anything but "time" is "spans". planGiven keeps an
        // explicit "time" distinct from the default.
        o->timePlan = v == QLatin1String("time");
        o->planGiven = true;
    }
    o->multiStation = p.isSet(QStringLiteral("multi-station"));
    o->forward = p.isSet(QStringLiteral("forward"));
    o->trace = p.isSet(QStringLiteral("trace"));
    o->quiet = p.isSet(QStringLiteral("quiet"));
    o->force = p.isSet(QStringLiteral("force"));
    return true;
}

// How values are named and taken apart: the tag list, the order of register pairs.
bool ReadValueOptions(const QCommandLineParser &p, HostOptions *o, QString *message)
{
    // Only the file's name is kept here; the list itself is not opened.
    o->tagsFile = p.value(QStringLiteral("tags"));
    if (p.isSet(QStringLiteral("word-order"))) {
        const QString w = p.value(QStringLiteral("word-order")).toLower();
        // The name is lowered first, so High-First is accepted as well. Without the option the
        // order stays low-first.
        if (!WordOrderFromName(w, &o->wordOrder)) {
            *message = QStringLiteral("--word-order %1: expected low-first or high-first").arg(w);
            return false;
        }
    }
    return true;
}

// --metrics ADDRESS:PORT (an IP address or localhost), or PORT alone on loopback.
bool ReadMetricsOption(const QCommandLineParser &p, HostOptions *o, QString *message)
{
    o->metrics = p.isSet(QStringLiteral("metrics"));
    if (!o->metrics)
        return true;
    const QString given = p.value(QStringLiteral("metrics"));
    bool bare = false;
    given.toUShort(&bare);
    const QString v = bare ? QStringLiteral("127.0.0.1:") + given : given;
    QHostAddress address;
    // The order matters: ListenAddress checks the host that SplitListen has just filled in. The
    // parsed address serves as a check and is discarded; the host text and port are what is kept.
    if (!SplitListen(v, &o->metricsHost, &o->metricsPort)
        || !ListenAddress(o->metricsHost, &address)) {
        *message = QStringLiteral("--metrics %1: expected ADDRESS:PORT with an IP address, e.g. "
                                  "127.0.0.1:9101 ([::1]:9101 for IPv6, port 0: any free one)")
                       .arg(given);
        // The message quotes the text as typed, without the loopback prefix added above.
        return false;
    }
    return true;
}

}  // namespace

// Leaves *out untouched both when the option is absent and when it is refused, so the caller's
// default survives. An empty value is not a number and is refused.
bool ReadIntOption(const QCommandLineParser &p, const QString &name, int low, int high, int *out,
                   QString *error)
{
    if (!p.isSet(name))
        return true;
    bool ok = false;
    // Parsed as 64 bits and compared before narrowing: 3000000000 is rejected by the range, and
    // whatever passes lies between two ints, so the cast keeps its value.
    const qlonglong v = p.value(name).toLongLong(&ok);
    if (!ok || v < low || v > high) {
        *error = QStringLiteral("--%1 %2: expected a number %3..%4")
                     .arg(name, p.value(name), QString::number(low), QString::number(high));
        return false;
    }
    *out = int(v);
    return true;
}

// The readers look options up by these same names as strings, so renaming one here means renaming
// it there too; Qt treats an undeclared name as not set.
void AddHostOptions(QCommandLineParser *parser)
{
    QCommandLineParser &p = *parser;
    // Short names where mbpoll and modpoll users reach for them.
    auto alias = [](const char *shortName, const char *longName) {
        // Both names belong to one option, so looking up "baud" also finds a value given with -b.
        return QStringList() << QLatin1String(shortName) << QLatin1String(longName);
    };
    // An entry with a value name as its last text takes a value; one without, such as force or
    // rtu, is a plain switch. No entry sets a parser default: value() then returns an empty string
    // for an absent option.
    p.addOptions({
        {QStringLiteral("driver"),
         QStringLiteral("Driver library to load (default: libdvpdriver.so beside dvphost, then the "
                        "build tree's)."),
         QStringLiteral("path")},
        {QStringLiteral("port"), QStringLiteral("Serial device, e.g. /dev/ttyUSB0."),
         QStringLiteral("device")},
        {QStringLiteral("tcp"), QStringLiteral("Serial device server (raw TCP)."),
         QStringLiteral("host:port")},
        {QStringLiteral("modbus-tcp"),
         QStringLiteral("Ethernet DVP (or a gateway) speaking Modbus TCP, port 502 unless given; "
                        "the unit id is the station."),
         QStringLiteral("host[:port]")},
        {alias("b", "baud"), QStringLiteral("Baud rate (default 9600)."), QStringLiteral("n")},
        {alias("d", "data-bits"), QStringLiteral("7 or 8 (default 7)."), QStringLiteral("n")},
        {alias("P", "parity"), QStringLiteral("none, even or odd (default even)."),
         QStringLiteral("p")},
        {alias("s", "stop-bits"), QStringLiteral("1 or 2 (default 1)."), QStringLiteral("n")},
        {QStringLiteral("timeout"),
         QStringLiteral("Response timeout: request sent to first reply byte (default 500)."),
         QStringLiteral("ms")},
        {QStringLiteral("char-timeout"),
         QStringLiteral("Silence between reply bytes that ends a reply (default 50)."),
         QStringLiteral("ms")},
        {alias("a", "station"),
         QStringLiteral(
             "PLC station (default 1); in multi-station mode the station of addresses without @."),
         QStringLiteral("n")},
        {QStringLiteral("retries"),
         QStringLiteral("Failed replies tolerated before a job is given up (default 3)."),
         QStringLiteral("n")},
        {QStringLiteral("per-request"),
         QStringLiteral("Most elements per request: 8-bit groups for bits, registers for words "
                        "(default 31: 248 bits, 31 registers). A DVP takes at most 100 registers "
                        "and 255 bits: more is refused unless --force."),
         QStringLiteral("n")},
        {QStringLiteral("force"),
         QStringLiteral("Send requests beyond the DVP's limits (--per-request) all the same.")},
        {QStringLiteral("multi-station"),
         QStringLiteral("Every address may name its own station (@N).")},
        {QStringLiteral("forward"),
         QStringLiteral("Send forwarding records instead of Modbus ASCII frames.")},
        {QStringLiteral("rtu"),
         QStringLiteral("Modbus RTU framing (binary, CRC-16) instead of ASCII; line defaults 9600 "
                        "8E1. A reply ends at its length, at a 5-byte exception reply or after 3.5 "
                        "characters of silence.")},
        {QStringLiteral("plan"),
         QStringLiteral("Read plan: 'time' (default) takes the blocks of least line time per "
                        "cycle, 'spans' the fewest requests."),
         QStringLiteral("plan")},
        {QStringLiteral("turnaround"),
         QStringLiteral("The PLC's turnaround per request that the time plan weighs (default 5)."),
         QStringLiteral("ms")},
        {QStringLiteral("format"),
         QStringLiteral("table, text, csv or json (default: poll a table on a terminal and csv "
                        "otherwise; read/write text)."),
         QStringLiteral("f")},
        {alias("v", "trace"),
         QStringLiteral("Print every frame sent and received with a timestamp, the result code, "
                        "the reason of each retry and the response time.")},
        {alias("q", "quiet"),
         QStringLiteral("No closing summary on stderr; errors are still told.")},
        {QStringLiteral("tags"),
         QStringLiteral("Tag list (CSV) whose names poll, read and write take."),
         QStringLiteral("file")},
        {QStringLiteral("word-order"),
         QStringLiteral("Register pairs (:i32 :u32 :f32): low-first (default, as the DVP keeps "
                        "them) or high-first."),
         QStringLiteral("order")},
        {QStringLiteral("metrics"),
         QStringLiteral("Serve the line's health (per station traffic, response times, give-ups, "
                        "bus utilisation, the front-ends' figures) in Prometheus' text format at "
                        "http://ADDRESS:PORT/metrics; a port alone listens on 127.0.0.1."),
         QStringLiteral("address:port")},
        {QStringLiteral("r"),
         QStringLiteral("mbpoll -r: the address to poll, read or write (e.g. D100)."),
         QStringLiteral("addr")},
        {QStringLiteral("c"), QStringLiteral("mbpoll -c: the count of elements at -r."),
         QStringLiteral("n")},
    });
}

// On failure the options may be partly filled, so the caller must not use them. The link goes
// first, which is where --forward together with --modbus-tcp is refused before the driver settings
// store it.
bool ReadHostOptions(const QCommandLineParser &p, HostOptions *o, QString *message)
{
    o->driverPath = p.value(QStringLiteral("driver"));
    return ReadLinkOptions(p, o, message) && ReadDriverSettings(p, o, message)
           && ReadValueOptions(p, o, message) && ReadMetricsOption(p, o, message);
}

bool ReadFormat(const QCommandLineParser &p, bool table, HostOptions *o, QString *message)
{
    // The command's default is set first and an explicit --format replaces it. A table command
    // piped to a file gives CSV, yet --format table still forces a table there.
    o->format = table ? (Console::StdoutIsTerminal() ? Format::Table : Format::Csv) : Format::Text;
    if (!p.isSet(QStringLiteral("format")))
        return true;
    const QString f = p.value(QStringLiteral("format")).toLower();
    if (f == QLatin1String("table"))
        o->format = Format::Table;
    else if (f == QLatin1String("text"))
        o->format = Format::Text;
    else if (f == QLatin1String("csv"))
        o->format = Format::Csv;
    else if (f == QLatin1String("json"))
        o->format = Format::Json;
    else {
        *message = QStringLiteral("--format %1: expected table, text, csv or json").arg(f);
        return false;
    }
    return true;
}
