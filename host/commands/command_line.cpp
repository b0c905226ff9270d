/*
 * Turns the program's arguments into an Invocation, or into a text in message that says what was
 * wrong or holds the help. Qt's parser splits the arguments, and the Commands() table steers the
 * rest: its rows supply the help, extra options to declare, functions that read them, and flags
 * such as stationZero. Help, version and the commands that take a configuration file leave early,
 * before the general options are read. For other commands the row must be found before the
 * station, -r and the output format are handled, because those steps depend on it. An Error can
 * leave the Invocation partly filled.
 */
#include "command_line.h"

#include <QCommandLineParser>
#include <QRegularExpression>

namespace {

// What --help says after the commands.
const char *const kUsageTail =
    "\n"
    "Addresses (a Delta DVP's own names; letters in either case):\n"
    "  X0-X377 Y0-Y377     inputs, outputs (octal numbers: X17 is followed by X20)\n"
    "  M0-M4095 S0-S1023   relays, step relays\n"
    "  T0-T255 C0-C255     timer and counter contacts (bits)\n"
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
    "  D500:2:any          the pair D500-D501 in every type and both word orders (read)\n"
    "\n"
    "Tag lists (--tags FILE): a CSV file whose header is\n"
    "name,address,type,order,scale,offset,unit,description[,initial]. poll, read and write\n"
    "then take tag names (write Pump1.Speed=1200), show scaled values with their unit;\n"
    "poll and read without addresses take every tag. Tag names come before addresses.\n"
    "order is a pair's word order (low-first, high-first; empty: --word-order's).\n"
    "\n"
    "Values: decimal, negative (-5) or hexadecimal (0x1F); bits 0/1/on/off; 16-bit values\n"
    "-32768..65535, 32-bit counters -2147483648..4294967295. D100=1,2,3 writes D100-D102;\n"
    "D100:3=0 writes 0 to all three. 16-bit values are shown signed.\n"
    "\n"
    "Output: values and reports on stdout; --trace, the closing summary and errors on stderr\n"
    "(-q leaves errors only).\n"
    "\n"
    "Failures are told in words: \"no reply from station 4 within 500 ms (4 attempts)\",\n"
    "\"reply failed its check: wrong station 2\", \"exception 02 (illegal data address) from\n"
    "station 1\", \"link closed by the peer\", with a hint where one is obvious.\n"
    "\n"
    "poll: a station whose read got no reply (retries used up) is taken out of the read\n"
    "list and shown \"offline since HH:MM:SS\", so that it does not stall the others; it is\n"
    "probed with one read every --offline-probe seconds and put back once it answers.\n"
    "Values never read are shown empty with the status no-reply-yet (refused: the station\n"
    "answers with an exception), never as 0. CSV and JSON carry the time since the start\n"
    "and an ISO 8601 wall-clock timestamp.\n"
    "\n"
    "Exit codes:\n"
    "  0    done, every request answered (also: poll whose output was closed, | head)\n"
    "  2    bad arguments\n"
    "  3    driver not loadable, or an export missing\n"
    "  4    link not openable, or lost (also a peer that closed the connection; gateway\n"
    "       opens a lost line again unless --exit-on-lost-line); serve's --http port taken\n"
    "  5    PLC not answering: a read given up, dropped or unreported; poll: a block given\n"
    "       up, or never answered (also when Ctrl-C ended the poll)\n"
    "  6    write given up, dropped, refused or unreported\n"
    "  7    --read-back found a different value\n"
    "  130  interrupted (Ctrl-C, SIGTERM)\n"
    "\n"
    "Short options as in mbpoll and modpoll: -a station, -b baud, -d data bits, -s stop bits,\n"
    "-P parity, -r address and -c count (-r D100 -c 4 is D100:4), -l interval, -v trace,\n"
    "-q quiet.\n"
    "\n"
    "Examples:\n"
    "  dvphost --port /dev/ttyUSB0 poll D100:4 M1536 X0:8 CV235\n"
    "  dvphost --port /dev/ttyUSB0 read D500:2:f32 D600:hex D100.3 CV235:u32\n"
    "  dvphost --port /dev/ttyUSB0 write D500:f32=3.14 D600:hex=0x1F --read-back\n"
    "  dvphost --port /dev/ttyUSB0 --tags plant.csv write Pump1.Speed=1200\n"
    "  dvphost --port /dev/ttyUSB0 --settings auto scan 1-5\n"
    "  dvphost --tcp 192.0.2.10:4001 --station 2 write D100=1234 Y0=on --read-back\n"
    "  dvphost --port /dev/ttyUSB0 --multi-station read D0@1 D0@2 D0@3\n";

// The commands' section of --help, from the table.
QString CommandsHelp()
{
    QString text = QStringLiteral("\nCommands:\n");
    for (const CommandRow &row : Commands()) {
        // A row's help may span several lines: the first goes beside the synopsis, the others
        // below it at the same indent.
        const QStringList lines = QString::fromLatin1(row.help).split(QLatin1Char('\n'));
        // Two spaces at least between a synopsis and its help, or help2man joins them.
        const QString synopsis = QLatin1String(row.synopsis);
        // 22 is the width of the short form below: two leading spaces, the synopsis padded to 19,
        // and one space. Change these numbers together, or the help column no longer lines up.
        const QString indent(22, QLatin1Char(' '));
        // An 18-character synopsis still gets one space of padding plus the one in the format, so
        // two. From 19 on that gap would shrink, so the synopsis takes a line of its own and the
        // help starts on the next.
        text += synopsis.size() > 18 ? QStringLiteral("  %1\n").arg(synopsis) + indent
                                     : QStringLiteral("  %1 ").arg(synopsis, -19);
        text += lines.first() + QLatin1Char('\n');
        for (int i = 1; i < lines.size(); ++i)
            text += indent + lines.at(i) + QLatin1Char('\n');
    }
    return text;
}

// -r ADDR [-c COUNT], as mbpoll takes them: one more argument of the command.
bool ReadMbpollAddress(const QCommandLineParser &p, Invocation *in, QString *message)
{
    // Needs in->row and in->args set already: the row decides below whether the address joins the
    // values or goes in front of the arguments.
    if (p.isSet(QStringLiteral("c")) && !p.isSet(QStringLiteral("r"))) {
        *message = QStringLiteral("-c gives the count at the address of -r; give -r too");
        return false;
    }
    if (!p.isSet(QStringLiteral("r")))
        return true;
    QString item = p.value(QStringLiteral("r"));
    if (p.isSet(QStringLiteral("c"))) {
        // The count belongs before the station: D100@2 with -c 4 becomes D100:4@2. Without an @ it
        // is simply appended, giving D100:4. For a write, the remaining arguments are then folded
        // into a single one, so -r D100 -c 2 5 6 ends as D100:2=5,6.
        const int at = item.indexOf(QLatin1Char('@'));
        const QString count = QLatin1Char(':') + p.value(QStringLiteral("c"));
        item = at < 0 ? item + count : item.left(at) + count + item.mid(at);
    }
    // write -r D100 -c 2 5 6: the values follow as arguments.
    if (in->row->args == CommandArgs::Writes)
        in->args = QStringList(item + QLatin1Char('=') + in->args.join(QLatin1Char(',')));
    else
        in->args.prepend(item);
    return true;
}

// Edits (insert, delete, replace, swap of neighbours) that make a into b.
int EditDistance(const QString &a, const QString &b)
{
    // d[i][j] is the number of edits between the first i characters of a and the first j of b. The
    // extra row and column stand for the empty prefix, so empty strings need no special case.
    QVector<QVector<int>> d(a.size() + 1, QVector<int>(b.size() + 1));
    // Reaching an empty string from i characters takes i deletions; the first row likewise counts
    // j insertions.
    for (int i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (int j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (int i = 1; i <= a.size(); ++i) {
        for (int j = 1; j <= b.size(); ++j) {
            const int cost = a.at(i - 1) == b.at(j - 1) ? 0 : 1;
            // The cheapest of deleting from a, inserting from b, or replacing, which is free when
            // the characters match.
            d[i][j] = qMin(qMin(d[i - 1][j] + 1, d[i][j - 1] + 1), d[i - 1][j - 1] + cost);
            // Two swapped neighbours count as one edit, not two replacements: prot to port is 1.
            // The tests on i and j come first because they keep the indexes i - 2 and j - 2 inside
            // the strings and the table.
            if (i > 1 && j > 1 && a.at(i - 1) == b.at(j - 2) && a.at(i - 2) == b.at(j - 1))
                d[i][j] = qMin(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// "unknown option --staton (did you mean --station?)", as dvpsim says it: the nearest long
// option that --help lists, when one is near enough to be a slip of the keyboard.
QString UnknownOptionText(const QCommandLineParser &p, const QString &name)
{
    QString best;
    // One more than the largest distance accepted: the comparison below is strict, so only names
    // at most 2 edits away are suggested, and on a tie the one listed first stays.
    int bestDistance = 3;
    const QRegularExpression longName(QStringLiteral("--([a-z][a-z0-9-]+)"));
    auto it = longName.globalMatch(p.helpText());
    while (it.hasNext()) {
        const QString known = it.next().captured(1);
        // Only the typed name needs lowering, since the pattern captures lower-case names alone.
        const int distance = EditDistance(name.toLower(), known);
        if (distance < bestDistance) {
            best = known;
            bestDistance = distance;
        }
    }
    const QString dashes = name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--");
    return QStringLiteral("unknown option %1%2 (%3)")
        .arg(dashes, name,
             best.isEmpty() ? QStringLiteral("see --help")
                            : QStringLiteral("did you mean --%1?").arg(best));
}

// run and check take the line from their file: of the general options only those that choose
// how dvphost itself runs go beside it.
ParseResult ParseConfigCommand(const QCommandLineParser &p, const CommandRow *row,
                               const QStringList &positional, Invocation *in, QString *message)
{
    in->commandName = positional.first();
    in->row = row;
    in->args = positional.mid(1);
    if (in->args.size() != 1) {
        *message = QStringLiteral("%1: give one configuration file, e.g. dvphost %1 "
                                  "/etc/dvphost/line.toml")
                       .arg(in->commandName);
        return ParseResult::Error;
    }
    // optionNames() gives the names as they were typed, so the short and long spellings must both
    // be listed.
    static const QStringList kBeside = {QStringLiteral("driver"), QStringLiteral("trace"),
                                        QStringLiteral("v"), QStringLiteral("quiet"),
                                        QStringLiteral("q")};
    for (const QString &name : p.optionNames()) {
        if (!kBeside.contains(name)) {
            *message = QStringLiteral("%1%2 goes in %3's [line] (or its front-end's section) "
                                      "with %4; beside it only --driver, --trace and -q")
                           .arg(name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"),
                                name, in->args.first(), in->commandName);
            return ParseResult::Error;
        }
    }
    // This path returns before ReadHostOptions would run, so the options allowed beside the file
    // are copied here.
    HostOptions &o = in->options;
    o.driverPath = p.value(QStringLiteral("driver"));
    o.trace = p.isSet(QStringLiteral("trace"));
    o.quiet = p.isSet(QStringLiteral("quiet"));
    return ParseResult::Ok;
}

}  // namespace

// The order of the steps matters: options are declared before parsing, help and version are
// answered before a command is demanded, and the row is known before anything that depends on it.
// On Help, message carries the full help text; on Version, only the driver path has been filled
// in.
ParseResult ParseCommandLine(const QStringList &arguments, Invocation *in, QString *message)
{
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "dvphost: the reference host of the Delta DVP driver. Loads libdvpdriver, runs its\n"
        "request/reply loop over a serial port or a TCP serial device server, and polls,\n"
        "reads and writes PLC values."));
    // Makes -tcp mean --tcp. In Qt's default mode it would be read as the run of short options -t
    // -c -p.
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList() << QStringLiteral("h") << QStringLiteral("help"),
                                  QStringLiteral("Show this help."));
    const QCommandLineOption version(
        QStringList() << QStringLiteral("V") << QStringLiteral("version"),
        QStringLiteral("Show the version of dvphost and of the driver it loads."));
    p.addOption(help);
    p.addOption(version);
    AddHostOptions(&p);
    // Options of every command are declared, whichever is chosen, because the command is known
    // only after parsing and the parser rejects names it has not been told of.
    for (const CommandRow &row : Commands()) {
        if (row.declare)
            row.declare(&p);
    }
    // Qt uses these two declarations for the help text only and does not enforce them, hence the
    // check for a missing command further down.
    p.addPositionalArgument(QStringLiteral("command"), CommandList());
    p.addPositionalArgument(QStringLiteral("args"),
                            QStringLiteral("addresses, or ADDR=VALUE for write"),
                            QStringLiteral("[args...]"));

    // parse() returns on failure, where process() would end the program itself. Without an unknown
    // name the fault is another one, such as a missing value, and Qt's own text is used.
    if (!p.parse(arguments)) {
        const QStringList unknown = p.unknownOptionNames();
        *message = unknown.isEmpty() ? p.errorText() : UnknownOptionText(p, unknown.first());
        return ParseResult::Error;
    }
    if (p.isSet(help)) {
        *message = p.helpText() + CommandsHelp() + QString::fromLatin1(kUsageTail);
        return ParseResult::Help;
    }
    HostOptions &o = in->options;
    if (p.isSet(version)) {
        o.driverPath = p.value(QStringLiteral("driver"));
        return ParseResult::Version;
    }
    const QStringList positional = p.positionalArguments();
    if (!positional.isEmpty()) {
        // An unknown command gives a null row here and is reported later, after the general
        // options have been read.
        const CommandRow *row = FindCommand(positional.first());
        if (row && row->args == CommandArgs::Config)
            return ParseConfigCommand(p, row, positional, in, message);
    }
    if (!ReadHostOptions(p, &o, message))
        return ParseResult::Error;

    if (positional.isEmpty()) {
        *message = QStringLiteral("no command given (%1); see --help").arg(CommandList());
        return ParseResult::Error;
    }
    in->commandName = positional.first();
    in->args = positional.mid(1);
    in->row = FindCommand(in->commandName);
    if (!in->row) {
        *message = QStringLiteral("unknown command %1 (%2)").arg(in->commandName, CommandList());
        return ParseResult::Error;
    }
    // Tested ahead of the range check so that station 0 gets its own explanation, not just a
    // complaint about the range.
    if (p.value(QStringLiteral("station")).trimmed() == QLatin1String("0")
        && !in->row->stationZero) {
        *message = QStringLiteral("station 0 is a broadcast: it can be written, not read");
        return ParseResult::Error;
    }
    // The lower limit depends on the command: 0 to 255 where stationZero is set, otherwise 1 to
    // 255. On failure the command's name is appended to the text already in message.
    if (!ReadIntOption(p, QStringLiteral("station"), in->row->stationZero ? 0 : 1, 255, &o.station,
                       message)) {
        *message += QStringLiteral(" for %1").arg(in->commandName);
        return ParseResult::Error;
    }
    // Done before the rows' read functions run, so that they see the arguments with the -r address
    // already in place.
    if (!ReadMbpollAddress(p, in, message))
        return ParseResult::Error;
    // Rows of commands that were not chosen are called too; the flag tells a function whether its
    // own command is the one being run. The first to return false ends the parsing.
    for (const CommandRow &row : Commands()) {
        if (row.read && !row.read(p, &row == in->row, in, message))
            return ParseResult::Error;
    }
    if (!ReadFormat(p, in->row->table, &o, message))
        return ParseResult::Error;
    return ParseResult::Ok;
}
