#include "host_options.h"

#include "console.h"

#include <QCommandLineParser>

namespace {

const char *const kUsageTail =
    "\n"
    "Commands:\n"
    "  poll ADDR...        read the addresses cyclically; print every value each cycle\n"
    "                      (a live table on a terminal, CSV lines otherwise)\n"
    "  read ADDR...        read the addresses once and print their values\n"
    "  write ADDR=VALUE... write values, wait for each write's result; --read-back reads\n"
    "                      them back\n"
    "  serve [ADDR...]     poll as poll does (every poll option applies) and serve a console\n"
    "                      page at --http: live table, trends, line health, and with\n"
    "                      --allow-writes a write form (the write token printed at start\n"
    "                      goes in the X-Write-Token header; the printed URL carries it)\n"
    "  scan [STATIONS]     ask every station (default 1-247, e.g. 1-10,20) for one register\n"
    "                      (--probe, default D0) with a 100 ms timeout and no retries; list\n"
    "                      those that answer with their response time. --settings auto\n"
    "                      also walks 9600-115200 baud and 7E1 7O1 8N1 8E1 8O1 7E2 8N2\n"
    "                      (serial ports only). Ctrl-C prints what was found so far\n"
    "\n"
    "Addresses (a Delta DVP's own names; letters in either case):\n"
    "  X0-X377  Y0-Y377    inputs, outputs (octal numbers: X17 is followed by X20)\n"
    "  M0-M4095 S0-S1023   relays, step relays\n"
    "  T0-T255  C0-C255    timer and counter contacts (bits)\n"
    "  TV0-TV255           timer values (16-bit)\n"
    "  CV0-CV199           16-bit counter values\n"
    "  CV200-CV255         32-bit counter values\n"
    "  D0-D9999            data registers (16-bit)\n"
    "  ADDR:COUNT          COUNT consecutive elements, e.g. D100:4 is D100-D103\n"
    "  ADDR@STATION        the station of this address, with --multi-station (D100:4@2)\n"
    "Types of registers (after the address and its count; the value's text follows it):\n"
    "  :i16 (default) :u16 :hex :bin   one register per value (D600:hex)\n"
    "  :i32 :u32 :f32      a register pair per value, low word first (--word-order\n"
    "                      high-first for devices that differ): D500:4:f32 is D500-D507\n"
    "  CV200-CV255         32-bit already: :i32 (default), :u32, :hex, :bin\n"
    "  D100.3              bit 3 of D100 (read and poll only)\n"
    "Tag lists (--tags FILE): a CSV file with the header\n"
    "  name,address,type,scale,offset,unit,description[,initial]; poll, read and write\n"
    "  then take tag names (write Pump1.Speed=1200), show scaled values with their unit;\n"
    "  poll and read without addresses take every tag. Tag names come before addresses.\n"
    "Values: decimal, negative (-5) or hexadecimal (0x1F); bits 0/1/on/off; 16-bit values\n"
    "  -32768..65535, 32-bit counters -2147483648..4294967295. D100=1,2,3 writes D100-D102;\n"
    "  D100:3=0 writes 0 to all three. 16-bit values are shown signed.\n"
    "\n"
    "Output: values and reports on stdout; --trace, the closing summary and errors on stderr.\n"
    "\n"
    "Failures are told in words: \"no reply from station 4 within 500 ms (4 attempts)\",\n"
    "  \"reply failed its check: wrong station 2\", \"exception 02 (illegal data address) from\n"
    "  station 1\", \"link closed by the peer\", with a hint where one is obvious.\n"
    "\n"
    "poll: a station whose read got no reply (retries used up) is taken out of the read\n"
    "  list and shown \"offline since HH:MM:SS\", so that it does not stall the others; it is\n"
    "  probed with one read every --offline-probe seconds and put back once it answers.\n"
    "  Values never read are shown empty with the status no-reply-yet, never as 0. CSV\n"
    "  and JSON carry the time since the start and an ISO 8601 wall-clock timestamp.\n"
    "\n"
    "Exit codes:\n"
    "  0   done, every request answered (also: poll whose output was closed, | head)\n"
    "  2   bad arguments\n"
    "  3   driver not loadable, or an export missing\n"
    "  4   link not openable, or lost (also a peer that closed the connection)\n"
    "  5   PLC not answering: a read given up, dropped or unreported; poll: a block given\n"
    "      up, or never answered (also when Ctrl-C ended the poll)\n"
    "  6   write given up, dropped, refused or unreported\n"
    "  7   --read-back found a different value\n"
    "  130 interrupted (Ctrl-C, SIGTERM)\n"
    "\n"
    "Short options as in mbpoll and modpoll: -a station, -b baud, -d data bits, -s stop bits,\n"
    "  -P parity, -r address and -c count (-r D100 -c 4 is D100:4), -l interval, -v trace.\n"
    "\n"
    "Examples:\n"
    "  dvphost --port /dev/ttyUSB0 poll D100:4 M1536 X0:8 CV235\n"
    "  dvphost --port /dev/ttyUSB0 read D500:2:f32 D600:hex D100.3 CV235:u32\n"
    "  dvphost --port /dev/ttyUSB0 write D500:f32=3.14 D600:hex=0x1F --read-back\n"
    "  dvphost --port /dev/ttyUSB0 --tags plant.csv write Pump1.Speed=1200\n"
    "  dvphost --port /dev/ttyUSB0 --settings auto scan 1-5\n"
    "  dvphost --tcp 192.0.2.10:4001 --station 2 write D100=1234 Y0=on --read-back\n"
    "  dvphost --port /dev/ttyUSB0 --multi-station read D0@1 D0@2 D0@3\n";

bool IntValue(const QCommandLineParser &p, const QString &name, int low, int high, int *out,
              QString *error)
{
    if (!p.isSet(name))
        return true;
    bool ok = false;
    const qlonglong v = p.value(name).toLongLong(&ok);
    if (!ok || v < low || v > high) {
        *error = QStringLiteral("--%1 %2: expected a number %3..%4")
                     .arg(name, p.value(name))
                     .arg(low)
                     .arg(high);
        return false;
    }
    *out = int(v);
    return true;
}

}  // namespace

ParseResult ParseHostOptions(const QStringList &arguments, HostOptions *o, QString *message)
{
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "dvphost: the reference host of the Delta DVP driver. Loads libdvpdriver, runs its\n"
        "request/reply loop over a serial port or a TCP serial device server, and polls,\n"
        "reads and writes PLC values."));
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList() << QStringLiteral("h") << QStringLiteral("help"),
                                  QStringLiteral("Show this help."));
    const QCommandLineOption version(
        QStringList() << QStringLiteral("V") << QStringLiteral("version"),
        QStringLiteral("Show the version of dvphost and of the driver it loads."));
    p.addOption(help);
    p.addOption(version);
    // Short names where mbpoll and modpoll users reach for them.
    auto alias = [](const char *shortName, const char *longName) {
        return QStringList() << QLatin1String(shortName) << QLatin1String(longName);
    };
    p.addOptions({
        {QStringLiteral("driver"),
         QStringLiteral("Driver library to load (default: libdvpdriver.so beside dvphost, then the "
                        "build tree's)."),
         QStringLiteral("path")},
        {QStringLiteral("port"), QStringLiteral("Serial device, e.g. /dev/ttyUSB0."),
         QStringLiteral("device")},
        {QStringLiteral("tcp"), QStringLiteral("Serial device server (raw TCP)."),
         QStringLiteral("host:port")},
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
        {QStringLiteral("cycles"),
         QStringLiteral("poll: stop after n read cycles (default: until Ctrl-C)."),
         QStringLiteral("n")},
        {alias("l", "interval"),
         QStringLiteral(
             "poll: start a read cycle every ms (one report per interval; default: back to back)."),
         QStringLiteral("ms")},
        {QStringLiteral("offline-probe"),
         QStringLiteral("poll: probe an offline station every s seconds (default 10; 0: never take "
                        "a station offline)."),
         QStringLiteral("s")},
        {QStringLiteral("read-back"),
         QStringLiteral("write: read every written address back and compare.")},
        {alias("v", "trace"),
         QStringLiteral("Print every frame sent and received with a timestamp, the result code, "
                        "the reason of each retry and the response time.")},
        {QStringLiteral("tags"),
         QStringLiteral("Tag list (CSV) whose names poll, read and write take."),
         QStringLiteral("file")},
        {QStringLiteral("word-order"),
         QStringLiteral("Register pairs (:i32 :u32 :f32): low-first (default, as the DVP keeps "
                        "them) or high-first."),
         QStringLiteral("order")},
        {QStringLiteral("r"),
         QStringLiteral("mbpoll -r: the address to poll, read or write (e.g. D100)."),
         QStringLiteral("addr")},
        {QStringLiteral("c"), QStringLiteral("mbpoll -c: the count of elements at -r."),
         QStringLiteral("n")},
        {QStringLiteral("http"),
         QStringLiteral("serve: address and port of the console (default 127.0.0.1:8080; another "
                        "address than loopback asks the token of every request)."),
         QStringLiteral("host:port")},
        {QStringLiteral("allow-writes"),
         QStringLiteral("serve: let the console write to the PLC (with the token).")},
        {QStringLiteral("probe"),
         QStringLiteral("scan: the register each station is asked for (default D0)."),
         QStringLiteral("addr")},
        {QStringLiteral("settings"),
         QStringLiteral(
             "scan: 'auto' walks the usual baud rates and framings (serial ports only)."),
         QStringLiteral("auto")},
    });
    AddBridgeOptions(&p);
    p.addPositionalArgument(QStringLiteral("command"),
                            QStringLiteral("poll, read, write, scan, serve or bridge"));
    p.addPositionalArgument(QStringLiteral("args"),
                            QStringLiteral("addresses, or ADDR=VALUE for write"),
                            QStringLiteral("[args...]"));

    if (!p.parse(arguments)) {
        *message = p.errorText();
        return ParseResult::Error;
    }
    if (p.isSet(help)) {
        *message = p.helpText() + QString::fromLatin1(kUsageTail);
        return ParseResult::Help;
    }
    if (p.isSet(version)) {
        o->driverPath = p.value(QStringLiteral("driver"));
        return ParseResult::Version;
    }

    o->driverPath = p.value(QStringLiteral("driver"));
    if (p.isSet(QStringLiteral("port")) == p.isSet(QStringLiteral("tcp"))) {
        *message = QStringLiteral("give exactly one of --port DEVICE and --tcp HOST:PORT");
        return ParseResult::Error;
    }
    o->link.port = p.value(QStringLiteral("port"));
    if (p.isSet(QStringLiteral("tcp"))) {
        const QString t = p.value(QStringLiteral("tcp"));
        const int colon = t.lastIndexOf(QLatin1Char(':'));
        bool ok = false;
        const int port = colon > 0 ? t.mid(colon + 1).toInt(&ok) : 0;
        if (!ok || port < 1 || port > 65535) {
            *message = QStringLiteral("--tcp %1: expected HOST:PORT").arg(t);
            return ParseResult::Error;
        }
        o->link.tcpHost = t.left(colon);
        o->link.tcpPort = quint16(port);
    }
    o->rtu = p.isSet(QStringLiteral("rtu"));
    o->link.rtu = o->rtu;
    if (o->rtu)
        o->link.dataBits = 8;  // RTU is 8 data bits; parity stays even unless given
    if (!IntValue(p, QStringLiteral("baud"), 50, 4000000, &o->link.baud, message)
        || !IntValue(p, QStringLiteral("data-bits"), 7, 8, &o->link.dataBits, message)
        || !IntValue(p, QStringLiteral("stop-bits"), 1, 2, &o->link.stopBits, message)
        || !IntValue(p, QStringLiteral("timeout"), 1, 600000, &o->link.responseTimeoutMs, message)
        || !IntValue(p, QStringLiteral("char-timeout"), 1, 60000, &o->link.charTimeoutMs, message)
        || !IntValue(p, QStringLiteral("station"), 0, 255, &o->station, message)
        || !IntValue(p, QStringLiteral("retries"), 0, 1000, &o->retries, message)
        || !IntValue(p, QStringLiteral("per-request"), 1, 255, &o->perRequest, message)
        || !IntValue(p, QStringLiteral("cycles"), 0, 1000000000, &o->cycles, message)
        || !IntValue(p, QStringLiteral("interval"), 0, 3600000, &o->intervalMs, message)
        || !IntValue(p, QStringLiteral("turnaround"), 0, 10000, &o->turnaroundMs, message))
        return ParseResult::Error;
    if (o->rtu && o->link.dataBits != 8) {
        *message =
            QStringLiteral("--rtu needs 8 data bits (--data-bits %1 given)").arg(o->link.dataBits);
        return ParseResult::Error;
    }
    if (p.isSet(QStringLiteral("plan"))) {
        const QString v = p.value(QStringLiteral("plan")).toLower();
        if (v != QLatin1String("time") && v != QLatin1String("spans")) {
            *message = QStringLiteral("--plan %1: expected time or spans").arg(v);
            return ParseResult::Error;
        }
        o->timePlan = v == QLatin1String("time");
        o->planGiven = true;
    }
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
            return ParseResult::Error;
        }
    }
    o->multiStation = p.isSet(QStringLiteral("multi-station"));
    o->forward = p.isSet(QStringLiteral("forward"));
    o->trace = p.isSet(QStringLiteral("trace"));
    o->readBack = p.isSet(QStringLiteral("read-back"));
    o->force = p.isSet(QStringLiteral("force"));
    if (p.isSet(QStringLiteral("offline-probe"))) {
        bool ok = false;
        const double s = p.value(QStringLiteral("offline-probe")).toDouble(&ok);
        if (!ok || s < 0 || s > 86400) {
            *message =
                QStringLiteral("--offline-probe %1: expected seconds 0..86400 (0: never offline)")
                    .arg(p.value(QStringLiteral("offline-probe")));
            return ParseResult::Error;
        }
        o->offlineProbeMs = qint64(s * 1000 + 0.5);
    }

    const QStringList positional = p.positionalArguments();
    if (positional.isEmpty()) {
        *message =
            QStringLiteral("no command given (poll, read, write, scan or serve); see --help");
        return ParseResult::Error;
    }
    o->commandName = positional.first();
    o->args = positional.mid(1);
    if (o->commandName == QLatin1String("poll"))
        o->command = Command::Poll;
    else if (o->commandName == QLatin1String("read"))
        o->command = Command::Read;
    else if (o->commandName == QLatin1String("write"))
        o->command = Command::Write;
    else if (o->commandName == QLatin1String("scan"))
        o->command = Command::Scan;
    else if (o->commandName == QLatin1String("serve"))
        o->command = Command::Serve;
    else if (o->commandName == QLatin1String("bridge"))
        o->command = Command::Bridge;
    else {
        *message = QStringLiteral("unknown command %1 (poll, read, write, scan, serve or bridge)")
                       .arg(o->commandName);
        return ParseResult::Error;
    }
    o->tagsFile = p.value(QStringLiteral("tags"));
    if (!ReadBridgeOptions(p, o->command == Command::Bridge, &o->bridge, message))
        return ParseResult::Error;
    if (p.isSet(QStringLiteral("word-order"))) {
        const QString w = p.value(QStringLiteral("word-order")).toLower();
        if (w == QLatin1String("high-first"))
            o->wordOrder = WordOrder::HighFirst;
        else if (w != QLatin1String("low-first")) {
            *message = QStringLiteral("--word-order %1: expected low-first or high-first").arg(w);
            return ParseResult::Error;
        }
    }
    if (p.isSet(QStringLiteral("c")) && !p.isSet(QStringLiteral("r"))) {
        *message = QStringLiteral("-c gives the count at the address of -r; give -r too");
        return ParseResult::Error;
    }
    if (p.isSet(QStringLiteral("r"))) {
        QString item = p.value(QStringLiteral("r"));
        if (p.isSet(QStringLiteral("c"))) {
            const int at = item.indexOf(QLatin1Char('@'));
            const QString count = QLatin1Char(':') + p.value(QStringLiteral("c"));
            item = at < 0 ? item + count : item.left(at) + count + item.mid(at);
        }
        // write -r D100 -c 2 5 6: the values follow as arguments.
        if (o->command == Command::Write)
            o->args = QStringList(item + QLatin1Char('=') + o->args.join(QLatin1Char(',')));
        else
            o->args.prepend(item);
    }
    const bool scan = o->command == Command::Scan;
    if (scan) {
        // Quick questions, asked once: a station that is there answers at once.
        if (!p.isSet(QStringLiteral("timeout")))
            o->link.responseTimeoutMs = 100;
        if (!p.isSet(QStringLiteral("retries")))
            o->retries = 0;
        o->multiStation = true;
        if (o->args.size() > 1) {
            *message = QStringLiteral("scan takes one list of stations, e.g. 1-10,20");
            return ParseResult::Error;
        }
        if (p.isSet(QStringLiteral("probe")))
            o->probe = p.value(QStringLiteral("probe"));
        if (p.isSet(QStringLiteral("settings"))) {
            if (p.value(QStringLiteral("settings")).toLower() != QLatin1String("auto")) {
                *message = QStringLiteral("--settings %1: only 'auto' is known")
                               .arg(p.value(QStringLiteral("settings")));
                return ParseResult::Error;
            }
            o->probeSettings = true;
        }
    } else if (p.isSet(QStringLiteral("probe")) || p.isSet(QStringLiteral("settings"))) {
        *message = QStringLiteral("--probe and --settings go with scan");
        return ParseResult::Error;
    }
    if (o->station == 0 && o->command != Command::Write && !scan) {
        *message = QStringLiteral("station 0 is a broadcast: it can be written, not read");
        return ParseResult::Error;
    }
    const bool serve = o->command == Command::Serve;
    if (p.isSet(QStringLiteral("http"))) {
        const QString h = p.value(QStringLiteral("http"));
        const int colon = h.lastIndexOf(QLatin1Char(':'));
        bool ok = false;
        const int port = colon > 0 ? h.mid(colon + 1).toInt(&ok) : -1;
        QString host = h.left(colon);
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
            host = host.mid(1, host.size() - 2);
        if (!ok || port < 0 || port > 65535 || host.isEmpty()) {
            *message =
                QStringLiteral("--http %1: expected ADDRESS:PORT, e.g. 127.0.0.1:8080").arg(h);
            return ParseResult::Error;
        }
        o->httpHost = host;
        o->httpPort = quint16(port);
    }
    o->allowWrites = p.isSet(QStringLiteral("allow-writes"));
    if (!serve && (p.isSet(QStringLiteral("http")) || o->allowWrites)) {
        *message = QStringLiteral("--http and --allow-writes go with serve");
        return ParseResult::Error;
    }
    const bool poll = o->command == Command::Poll;
    o->format = poll ? (Console::StdoutIsTerminal() ? Format::Table : Format::Csv) : Format::Text;
    if (p.isSet(QStringLiteral("format"))) {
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
            return ParseResult::Error;
        }
    }
    return ParseResult::Ok;
}
