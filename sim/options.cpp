/*
 * Turns the command line into an Options value, or into a text for the user. ParseCommandLine()
 * lets QCommandLineParser split the arguments, answers help and version, and then checks the
 * options in a fixed order, because later checks read what earlier ones stored: the link kind
 * comes first, then what depends on it, then the rest. Whole-number options and station numbers
 * pass through ParseInt(), which enforces a range. Nothing is printed here; the first error ends
 * the parse and goes back to the caller as text.
 */
#include "options.h"

#include <QCommandLineParser>
#include <QHostAddress>
#include <QVector>

namespace dvpsim {

namespace {

// Qt's help text places this ahead of the option list, which is why the short texts of --live and
// --init can say "above". It is converted with fromLatin1(), so characters outside Latin-1 would
// come out garbled.
const char kDescription[] =
    "Delta DVP PLC simulator: one or more stations with the full DVP device set behind\n"
    "a pseudo-terminal, a TCP port or a serial port, answering Modbus ASCII\n"
    "(functions 01, 02, 03, 05, 06, 15, 16) on the DVP address map.\n"
    "\n"
    "Exactly one link is required: --pty, --tcp PORT or --port NAME (a pseudo-terminal\n"
    "given to --port takes only --data-bits 8 --parity none). Once the link is open,\n"
    "dvpsim prints one line on stdout, e.g. 'dvpsim ready pty /dev/pts/5' or\n"
    "'dvpsim ready tcp 127.0.0.1:5020', and serves until SIGINT or SIGTERM; it then\n"
    "prints a one-line summary (requests, replies, faults injected) on stderr.\n"
    "\n"
    "Map: S0-S1023 0x0000, X0-X377 0x0400 (read with 02 only), Y 0x0500, T contacts\n"
    "0x0600, M0-M1535 0x0800, M1536-M4095 0xB000, C contacts 0x0E00 (bits);\n"
    "T values 0x0600, C0-C199 0x0E00, C200-C255 0x0EC8, D0-D4095 0x1000,\n"
    "D4096-D9999 0x9000 (registers). A 32-bit counter C200+i is one address,\n"
    "0x0EC8+i: 03 returns 4 bytes per counter, 16 writes 2 registers per counter\n"
    "(high word first; odd quantity -> exception 03; 06 on it -> exception 02).\n"
    "A read mixing C0-C199 and C200-C255 gets exception 02. A request with a valid\n"
    "LRC but a length wrong for its function gets exception 03.\n"
    "\n"
    "--rtu: requests and replies are Modbus RTU frames (station, PDU, CRC-16 low byte\n"
    "first) instead of ASCII; a request is cut by its function's length.\n"
    "\n"
    "--modbus-tcp PORT: serve Modbus TCP (the MBAP header, no checksum) to any number of\n"
    "clients, each on its own connection; the unit id is the station (0: a broadcast write,\n"
    "not answered; a station not served stays silent) and transaction ids are echoed.\n"
    "Requests sent back to back are answered in order. A header with a protocol id other\n"
    "than 0, or a length outside 2-254 or not the one its function takes, closes that\n"
    "connection. There is no baud, so --pace does not apply; --turnaround does. Faults:\n"
    "lrc gives a wrong transaction id, truncate a PDU cut short under a header that counts\n"
    "it, garbage noise on the stream (the client has to reconnect); the others as below.\n"
    "\n"
    "--forward: input is forwarding records (length-prefixed binary, byte sum) instead\n"
    "of ASCII frames; replies are the Modbus ASCII replies of the equivalent request.\n"
    "In this mode ':' frames are not recognised, since a record may begin with 0x3A.\n"
    "\n"
    "--init FILE, one item per line ('#' comments):\n"
    "  D100=1234   X17=1 (X, Y octal)   M1536=1   T5=1 C10=1 (contacts)\n"
    "  TV5=100 (timer value)   CV10=7 (16-bit counter)   CV235=100000 (32-bit)\n"
    "  station 2 (following lines set station 2 only; lines before any 'station'\n"
    "  apply to all stations). The names are dvphost's.\n"
    "  A tag list (CSV with the header name,address,... as dvphost --tags reads it) is\n"
    "  taken as well: its optional 'initial' column sets each tag in its type, scale and\n"
    "  offset (pairs low word first, or as the tag's 'order' column says: high-first).\n"
    "\n"
    "--live: every interval C0 and C200 count up, D0 ramps 0..999, D1 climbs by 10,\n"
    "X0-X7 toggle as a binary counter.\n"
    "\n"
    "--shared-bus (with --tcp): every client hears the bytes every other client sends\n"
    "and every reply, as masters on one RS-485 line hear each other.\n"
    "\n"
    "Faults (one at most per reply, chosen by --seed): drop, lrc, truncate, garbage,\n"
    "delay (holds the reply --delay-ms), wrong-station, exception (code 04).\n"
    "\n"
    "Exit codes (as dvphost's): 0 stopped by SIGINT or SIGTERM, 2 bad arguments (an\n"
    "option or the --init file), 4 link not openable, or lost.";

// Both bounds are inclusive. Empty text, trailing letters and numbers too big for 64 bits fail in
// toLongLong(), and on failure *out keeps its old value, which lets callers preset a default.
bool ParseInt(const QString &text, qint64 lo, qint64 hi, qint64 *out)
{
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    if (!ok || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

// Edits that turn one name into the other (insert, delete, replace one character).
int EditDistance(const QString &a, const QString &b)
{
    // A single row of the distance table is enough. Before round i, row[j] holds the distance
    // between the first i-1 characters of a and the first j of b. Row 0 is j, the insertions
    // needed to build b's start from nothing.
    QVector<int> row(b.size() + 1);
    for (int j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (int i = 1; i <= a.size(); ++i) {
        // Keeps the upper-left neighbour, which the next assignment is about to overwrite. For
        // "ab" against "b" the row goes from 0,1 to 1,1 and then 2,1, so the distance is 1: drop
        // the 'a'.
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= b.size(); ++j) {
            const int above = row[j];
            // On the right, row[j] is still the value from the round before (delete a character of
            // a), row[j - 1] is already this round's (insert one of b), and diagonal stands for a
            // match or a replacement.
            row[j] = qMin(qMin(row[j] + 1, row[j - 1] + 1),
                          diagonal + (a.at(i - 1) == b.at(j - 1) ? 0 : 1));
            diagonal = above;
        }
    }
    return row[b.size()];
}

// One-letter names get one dash, longer ones two, so a message shows the option in the form the
// help lists it.
QString Dashed(const QString &name)
{
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// "unknown option --staton (did you mean --stations?)", as dvphost says it.
QString UnknownOptionText(const QString &name, const QStringList &known)
{
    QString best;
    // One more than the largest distance accepted, so a suggestion needs at most 2 edits. "staton"
    // is 2 away from "stations" (insert 'i', append 's') and is matched. On a tie the name
    // registered first stays, as the comparison below is strict.
    int bestDistance = 3;
    for (const QString &k : known) {
        // Any other single letter is just one replacement away from a one-letter name, so these
        // would turn up as meaningless suggestions.
        if (k.size() < 2)
            continue;
        // The known names of two or more letters are all lower case, so folding the typed name
        // makes "--STATIONS" a distance of 0.
        const int d = EditDistance(name.toLower(), k);
        if (d < bestDistance) {
            bestDistance = d;
            best = k;
        }
    }
    // The loop skips one-letter names, so the likely mix-up of -v and -V needs its own case.
    if (name == QLatin1String("v"))
        best = QStringLiteral("V");
    return QStringLiteral("unknown option %1 (%2)")
        .arg(Dashed(name), best.isEmpty() ? QStringLiteral("see --help")
                                          : QStringLiteral("did you mean %1?").arg(Dashed(best)));
}

}  // namespace

// Reads items such as "1,2,5-8" into 1, 2, 5, 6, 7, 8, in the order given and without sorting.
// *out is replaced only when the whole list is good; otherwise *error is set and *out stays as it
// was.
bool ParseStationList(const QString &text, QList<int> *out, QString *error)
{
    QList<int> stations;
    // Empty items are dropped, so "1,,2" and a trailing comma are accepted. A list of nothing but
    // commas leaves no items and is caught by the check after the loop.
    const QStringList items = text.split(',', Qt::SkipEmptyParts);
    for (const QString &raw : items) {
        const QString item = raw.trimmed();
        // The first dash splits the range. "-5" then has an empty left side and "1-2-3" has "2-3"
        // on the right; ParseInt() refuses both.
        const int dash = item.indexOf('-');
        qint64 first = 0, last = 0;
        const bool ok = dash < 0 ? ParseInt(item, 1, 255, &first)
                                 : ParseInt(item.left(dash), 1, 255, &first)
                                       && ParseInt(item.mid(dash + 1), 1, 255, &last);
        // A single number is treated as a range of one, so the checks and the loop below serve
        // both forms.
        if (dash < 0)
            last = first;
        // A backward range such as "8-5" is an error and is not swapped round.
        if (!ok || last < first) {
            *error =
                QStringLiteral("bad station '%1' (stations are 1 to 255, e.g. 1,2,5-8)").arg(item);
            return false;
        }
        for (qint64 s = first; s <= last; ++s) {
            // Overlaps count as duplicates too: "1-3,2" fails at station 2. Ranges end at 255, so
            // searching the list each time stays cheap.
            if (stations.contains(int(s))) {
                *error = QStringLiteral("station %1 listed twice").arg(s);
                return false;
            }
            stations << int(s);
        }
    }
    if (stations.isEmpty()) {
        *error = QStringLiteral("no stations given");
        return false;
    }
    *out = stations;
    return true;
}

// Returns Run with *out filled, or another outcome with *message filled; *out is not touched
// unless the outcome is Run. For Help and Version the message is the answer itself, for Error it
// is the reason, without the program name.
ParseOutcome ParseCommandLine(const QStringList &arguments, Options *out, QString *message)
{
    QCommandLineParser p;
    p.setApplicationDescription(QString::fromLatin1(kDescription));
    // dvphost's conventions: -V is the version (-v is dvphost's trace), no Qt options in help.
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList() << QStringLiteral("h") << QStringLiteral("help"),
                                  QStringLiteral("Show this help."));
    const QCommandLineOption version(QStringList()
                                         << QStringLiteral("V") << QStringLiteral("version"),
                                     QStringLiteral("Show the version."));
    const QCommandLineOption stations(QStringLiteral("stations"),
                                      QStringLiteral("Stations to simulate (default 1)."),
                                      QStringLiteral("LIST"));
    const QCommandLineOption pty(QStringLiteral("pty"),
                                 QStringLiteral("Serve on a new pseudo-terminal."));
    const QCommandLineOption tcp(QStringLiteral("tcp"),
                                 QStringLiteral("Serve on a TCP port (0: the system picks one)."),
                                 QStringLiteral("PORT"));
    const QCommandLineOption modbusTcp(
        QStringLiteral("modbus-tcp"),
        QStringLiteral("Serve Modbus TCP on a TCP port (0: the system picks one)."),
        QStringLiteral("PORT"));
    const QCommandLineOption listen(
        QStringLiteral("listen"),
        QStringLiteral("Address the TCP port binds to (default 127.0.0.1)."),
        QStringLiteral("ADDR"));
    const QCommandLineOption sharedBus(
        QStringLiteral("shared-bus"),
        QStringLiteral("With --tcp: every client hears the others' bytes and every reply."));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Serve on a serial port, e.g. /dev/ttyUSB0."),
                                  QStringLiteral("NAME"));
    // Where an option has two names the long one comes last. The number check below relies on
    // this: it takes names().last() for its message, so a bad -b is reported as --baud.
    const QCommandLineOption baud(QStringList() << QStringLiteral("b") << QStringLiteral("baud"),
                                  QStringLiteral("Serial baud rate (default 9600)."),
                                  QStringLiteral("BAUD"));
    const QCommandLineOption dataBits(
        QStringList() << QStringLiteral("d") << QStringLiteral("data-bits"),
        QStringLiteral("Serial data bits, 5-8 (default 7)."), QStringLiteral("N"));
    const QCommandLineOption parity(
        QStringList() << QStringLiteral("P") << QStringLiteral("parity"),
        QStringLiteral("Serial parity: none, even, odd (default even)."), QStringLiteral("P"));
    const QCommandLineOption stopBits(
        QStringList() << QStringLiteral("s") << QStringLiteral("stop-bits"),
        QStringLiteral("Serial stop bits, 1 or 2 (default 1)."), QStringLiteral("N"));
    const QCommandLineOption pace(
        QStringLiteral("pace"),
        QStringLiteral("Hold each reply for the bus time of request and reply at BAUD (10 bits a "
                       "character), to the microsecond."),
        QStringLiteral("BAUD"));
    const QCommandLineOption turnaround(
        QStringLiteral("turnaround"),
        QStringLiteral(
            "Hold each reply MS longer, as a PLC takes to turn a request round (default 0)."),
        QStringLiteral("MS"));
    const QCommandLineOption maxBits(
        QStringLiteral("max-bits"),
        QStringLiteral("Most bits per 01/02/15 request, 1-2000 (default 255)."),
        QStringLiteral("N"));
    const QCommandLineOption maxRegs(
        QStringLiteral("max-registers"),
        QStringLiteral("Most registers per 03/16 request, 1-125 (default 100)."),
        QStringLiteral("N"));
    const QCommandLineOption forward(
        QStringLiteral("forward"),
        QStringLiteral("Accept forwarding records instead of ASCII frames."));
    const QCommandLineOption rtu(
        QStringLiteral("rtu"),
        QStringLiteral(
            "Speak Modbus RTU (binary, CRC-16) instead of ASCII; --port defaults to 8 "
            "data bits, even parity, and --pace counts 11 bits a character and keeps 3.5 "
            "characters of silence (1.75 ms above 19,200 baud) before each reply."));
    const QCommandLineOption fault(QStringLiteral("fault"),
                                   QStringLiteral("Fault rates, e.g. "
                                                  "drop=0.05,lrc=0.05,truncate=0.05,garbage=0.05,"
                                                  "delay=0.02,wrong-station=0.05,exception=0.05."),
                                   QStringLiteral("LIST"));
    const QCommandLineOption seed(QStringLiteral("seed"),
                                  QStringLiteral("Seed of the fault choice (default 1)."),
                                  QStringLiteral("N"));
    const QCommandLineOption delay(QStringLiteral("delay-ms"),
                                   QStringLiteral("Hold time of a delayed reply (default 2000)."),
                                   QStringLiteral("MS"));
    const QCommandLineOption live(QStringLiteral("live"),
                                  QStringLiteral("Let some values move (see above)."));
    const QCommandLineOption liveInterval(QStringLiteral("live-interval"),
                                          QStringLiteral("Step of --live in ms (default 250)."),
                                          QStringLiteral("MS"));
    const QCommandLineOption init(QStringLiteral("init"),
                                  QStringLiteral("Initial values (format above)."),
                                  QStringLiteral("FILE"));
    // Collects short and long names for the suggestion in UnknownOptionText().
    QStringList known;
    // An option must stand in this list to be recognised at all; declaring it above is not enough.
    // The order here is also the order in the help.
    for (const QCommandLineOption &o :
         {help,     version, stations, pty,  tcp,          listen,  sharedBus, port,    baud,
          dataBits, parity,  stopBits, pace, turnaround,   maxBits, maxRegs,   forward, rtu,
          fault,    seed,    delay,    live, liveInterval, init,    modbusTcp}) {
        p.addOption(o);
        known << o.names();
    }

    // parse() only reports, whereas process() would print and exit by itself. An unknown option
    // gets a suggestion; other failures, such as a missing value, keep Qt's own text.
    if (!p.parse(arguments)) {
        *message = p.unknownOptionNames().isEmpty()
                       ? p.errorText()
                       : UnknownOptionText(p.unknownOptionNames().first(), known);
        return ParseOutcome::Error;
    }
    // Help and version are answered before the checks below, so they work without a link option.
    // Help wins when both are given.
    if (p.isSet(help)) {
        *message = p.helpText();
        return ParseOutcome::Help;
    }
    if (p.isSet(version)) {
        *message = QStringLiteral("dvpsim %1 (Delta DVP simulator of dvpdriver %1)\n")
                       .arg(QStringLiteral(DVP_PROJECT_VERSION));
        return ParseOutcome::Version;
    }
    // No option here takes loose words, so a stray one is more likely a typing slip, such as a
    // space inside a station list, and is refused rather than ignored.
    if (!p.positionalArguments().isEmpty()) {
        *message = QStringLiteral("unexpected argument '%1'").arg(p.positionalArguments().first());
        return ParseOutcome::Error;
    }

    // Starts with the defaults of Options and is filled step by step; an early return throws it
    // away.
    Options o;
    QString error;
    // Shared carrier for the numeric options. It is 64 bits wide so that the limits are checked
    // before the value is narrowed to the type of its field.
    qint64 v = 0;
    // An absent option counts as success and leaves *dst alone. The caller therefore has to load v
    // with the default first, or the value of the option handled before would be stored in the
    // wrong field. The two port options skip this because they are read only when set.
    auto number = [&](const QCommandLineOption &opt, qint64 lo, qint64 hi, qint64 *dst) {
        if (!p.isSet(opt))
            return true;
        if (!ParseInt(p.value(opt), lo, hi, dst)) {
            error = QStringLiteral("--%1 takes a whole number from %2 to %3, not '%4'")
                        .arg(opt.names().last())
                        .arg(lo)
                        .arg(hi)
                        .arg(p.value(opt));
            return false;
        }
        return true;
    };
    // Sets the message and yields the Error outcome together, so that each check can leave with
    // one return.
    auto fail = [&](const QString &why) {
        *message = why;
        return ParseOutcome::Error;
    };

    if (p.isSet(stations) && !ParseStationList(p.value(stations), &o.stations, &error))
        return fail(error);
    // isSet() gives 0 or 1, so the sum is the number of links asked for: --pty with --port x makes
    // 2 and is refused. From here on exactly one is set, and the blocks below cannot overwrite
    // each other's o.link.
    const int links =
        int(p.isSet(pty)) + int(p.isSet(tcp)) + int(p.isSet(port)) + int(p.isSet(modbusTcp));
    if (links != 1)
        return fail(links == 0 ? QStringLiteral("choose a link: --pty, --tcp PORT, --modbus-tcp "
                                                "PORT or --port NAME (see --help)")
                               : QStringLiteral("choose only one link of --pty, --tcp, "
                                                "--modbus-tcp and --port"));
    if (p.isSet(pty))
        o.link = LinkKind::Pty;
    if (p.isSet(tcp)) {
        o.link = LinkKind::Tcp;
        if (!number(tcp, 0, 65535, &v))
            return fail(error);
        o.tcpPort = quint16(v);
    }
    // Uses the same link kind as --tcp; the modbusTcp flag tells the two apart in the checks below
    // and in main().
    if (p.isSet(modbusTcp)) {
        o.link = LinkKind::Tcp;
        o.modbusTcp = true;
        if (!number(modbusTcp, 0, 65535, &v))
            return fail(error);
        o.tcpPort = quint16(v);
        // Asks the parser and not o.rtu or o.forward, which are filled further down and still hold
        // their defaults here.
        if (p.isSet(rtu) || p.isSet(forward))
            return fail(QStringLiteral("--modbus-tcp has its own framing: leave out --rtu and "
                                       "--forward"));
        if (p.isSet(pace))
            return fail(QStringLiteral("--pace goes with a serial framing: Modbus TCP has no "
                                       "baud (--turnaround holds each reply)"));
    }
    o.sharedBus = p.isSet(sharedBus);
    // Testing the kind alone would let --modbus-tcp through, since it is stored as Tcp as well.
    // Both fields have to be settled before this line.
    if (o.sharedBus && (o.link != LinkKind::Tcp || o.modbusTcp))
        return fail(QStringLiteral("--shared-bus goes with --tcp"));
    if (p.isSet(listen)) {
        if (o.link != LinkKind::Tcp)
            return fail(QStringLiteral("--listen goes with --tcp or --modbus-tcp"));
        // QHostAddress parses numeric addresses and looks up no names, so "localhost" is refused
        // here. main() builds its address from the same text, which is thus known to parse.
        if (QHostAddress(p.value(listen)).isNull())
            return fail(
                QStringLiteral("--listen takes an IP address, not '%1'").arg(p.value(listen)));
        o.listenAddress = p.value(listen);
    }
    if (p.isSet(port)) {
        o.link = LinkKind::Serial;
        o.serial.portName = p.value(port);
    }
    // Refused because these settings would have no effect on another link. The test needs o.link,
    // so it has to follow the link blocks.
    if ((p.isSet(baud) || p.isSet(dataBits) || p.isSet(parity) || p.isSet(stopBits))
        && o.link != LinkKind::Serial)
        return fail(QStringLiteral("--baud, --data-bits, --parity and --stop-bits go with --port"));
    // The default goes in and comes back unchanged if --baud is absent. The same load, check and
    // store pattern serves the numeric options that follow.
    v = o.serial.baud;
    if (!number(baud, 1, 4000000, &v))
        return fail(error);
    o.serial.baud = int(v);
    // Has to be known before the data bits, whose default depends on it.
    o.rtu = p.isSet(rtu);
    if (o.rtu && p.isSet(forward))
        return fail(QStringLiteral(
            "--rtu and --forward exclude each other: forwarding records keep their own format"));
    // RTU bytes use all 8 bits, while ASCII frames fit in 7. This changes only the default: an
    // explicit --data-bits replaces it.
    v = o.rtu ? 8 : o.serial.dataBits;
    if (!number(dataBits, 5, 8, &v))
        return fail(error);
    o.serial.dataBits = int(v);
    v = o.serial.stopBits;
    if (!number(stopBits, 1, 2, &v))
        return fail(error);
    o.serial.stopBits = int(v);
    // Only n, e and o are expanded here. Other text goes on in lower case, so "EVEN" becomes
    // "even" and an unknown word is left to ValidateSerialSettings().
    if (p.isSet(parity)) {
        // dvphost's short forms too.
        const QString v = p.value(parity).toLower();
        o.serial.parity = v == QLatin1String("n")   ? QStringLiteral("none")
                          : v == QLatin1String("e") ? QStringLiteral("even")
                          : v == QLatin1String("o") ? QStringLiteral("odd")
                                                    : v;
    }
    // Runs once baud, data bits, stop bits and parity are all in place, because it takes the
    // settings as a whole. Other links skip it, as they do not use these fields.
    if (o.link == LinkKind::Serial && !ValidateSerialSettings(o.serial, &error))
        return fail(error);

    // The range starts at 1, so a paceBaud of 0 can only mean that --pace was not given.
    v = 0;
    if (!number(pace, 1, 4000000, &v))
        return fail(error);
    o.paceBaud = int(v);
    // Here 0 may also be typed, and means the same as leaving the option out. Without this reset,
    // v would still hold the pace baud.
    v = 0;
    if (!number(turnaround, 0, 10000, &v))
        return fail(error);
    o.turnaroundMs = int(v);
    // The upper limits for bits and registers amount to the same size: 2000 bits and 125 registers
    // are 250 data bytes each, which the one-byte count in a Modbus reply can hold.
    v = o.limits.maxBits;
    if (!number(maxBits, 1, 2000, &v))
        return fail(error);
    o.limits.maxBits = int(v);
    v = o.limits.maxRegisters;
    if (!number(maxRegs, 1, 125, &v))
        return fail(error);
    o.limits.maxRegisters = int(v);
    // The clashes with --rtu and --modbus-tcp have been refused by now, so at most one of these
    // framings is set.
    o.forward = p.isSet(forward);
    if (p.isSet(fault) && !ParseFaultList(p.value(fault), &o.faults, &error))
        return fail(QStringLiteral("--fault: ") + error);
    // The limit is 2^32 - 1, the full range of the quint32 it ends up in; an int could not carry
    // the upper half.
    v = o.seed;
    if (!number(seed, 0, 4294967295LL, &v))
        return fail(error);
    o.seed = quint32(v);
    // At most 600000 ms, which is ten minutes.
    v = o.delayMs;
    if (!number(delay, 0, 600000, &v))
        return fail(error);
    o.delayMs = int(v);
    o.live = p.isSet(live);
    // The lower limit of 10 ms keeps the timer from firing without a pause, as an interval of 0
    // would.
    v = o.liveIntervalMs;
    if (!number(liveInterval, 10, 3600000, &v))
        return fail(error);
    o.liveIntervalMs = int(v);
    // Tested through isSet(), since the stored interval has a default and cannot show whether the
    // user typed one.
    if (p.isSet(liveInterval) && !o.live)
        return fail(QStringLiteral("--live-interval goes with --live"));
    // Stays empty without --init, which main() takes as no file to load. The file itself is not
    // opened here, so a wrong path shows up only in main().
    o.initFile = p.value(init);
    *out = o;
    return ParseOutcome::Run;
}

}  // namespace dvpsim
