/*
 * Reads the TOML configuration by turning each section into command-line arguments and passing
 * them to the parser the command line uses, so both accept the same options and values.
 * ReadServiceConfig bounds the file's size and hands its text to ReadServiceConfigText, which
 * sorts the root's keys into sections, settles [line] and the full item list, then checks the
 * front-ends. Problems are collected in the caller's list with their places, and a stage that
 * needs an earlier one's result does not start if that one failed. *in is written only at the very
 * end, once no problem is on record.
 */
#include "service_config.h"

#include "commands/command_line.h"
#include "commands/command_steps.h"
#include "commands/poll.h"
#include "gateway/gateway_options.h"
#include "mqtt/bridge_options.h"
#include "names/tag_list.h"
#include "web/serve.h"
#include "wire/listen_address.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

#include <string>

// Errors as values: the parser never throws here.
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

namespace {

using Declare = void (*)(QCommandLineParser *);

// A place in the file, counted from 1; one left at its defaults means the file's first character.
struct Where {
    int line = 1;
    int column = 1;
};

// toml++ gives 0 for a position it does not know, which is raised to 1 so that messages stay
// within the file.
Where At(const toml::source_region &r)
{
    Where w;
    w.line = qMax(1, int(r.begin.line));
    w.column = qMax(1, int(r.begin.column));
    return w;
}

// Appends to the caller's list rather than one of its own. Any() therefore also counts lines that
// were there before, so the list has to come in empty.
class Problems {
public:
    Problems(const QString &file, QStringList *lines) : path(file), out(lines) {}
    void Add(const Where &w, const QString &what)
    {
        out->append(QStringLiteral("%1:%2:%3: %4").arg(path).arg(w.line).arg(w.column).arg(what));
    }
    bool Any() const { return !out->isEmpty(); }

private:
    const QString path;
    QStringList *const out;
};

// The key comes as a view with a length and no promise of a terminating zero, so the length is
// passed on.
QString Text(const toml::key &k)
{
    return QString::fromUtf8(k.str().data(), int(k.str().size()));
}

// The words that follow "not" in messages. Integers and floating-point values share one wording
// because valued options take either.
QString TypeName(const toml::node &n)
{
    switch (n.type()) {
    case toml::node_type::string: return QStringLiteral("a string");
    case toml::node_type::integer: return QStringLiteral("a number");
    case toml::node_type::floating_point: return QStringLiteral("a number");
    case toml::node_type::boolean: return QStringLiteral("true or false");
    case toml::node_type::array: return QStringLiteral("a list");
    case toml::node_type::table: return QStringLiteral("a table");
    default: return QStringLiteral("a date or time");
    }
}

// The long options the declare functions put on a parser, each with whether it takes a value:
// read off the parser's own help, so a section's keys are exactly its command's options.
QMap<QString, bool> OptionNames(const QList<Declare> &declares)
{
    QCommandLineParser p;
    for (Declare d : declares)
        d(&p);
    QMap<QString, bool> names;
    // A help line "  -b, --baud <rate>" gives "baud" and a non-empty second capture, hence true; "
    // --quiet" gives "quiet" and false. The anchor at the line's start keeps out options that are
    // mentioned within a description.
    const QRegularExpression option(
        QStringLiteral("^\\s+(?:-\\w, )?--([a-z][a-z0-9-]*)( <)?"),
        QRegularExpression::MultilineOption);
    auto it = option.globalMatch(p.helpText());
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        names.insert(m.captured(1), !m.captured(2).isEmpty());
    }
    // These ask the parser for output and are no settings, so a section may not hold them.
    // Removing a name that was never declared does nothing.
    names.remove(QStringLiteral("help"));
    names.remove(QStringLiteral("help-all"));
    names.remove(QStringLiteral("version"));
    return names;
}

// The keys whose relative values Args resolves against the file's folder. A new option that takes
// a path has to be added here, or its value is passed on just as it was written.
bool IsPathKey(const QString &key)
{
    return key == QLatin1String("tags") || key == QLatin1String("mqtt-password-file")
           || key == QLatin1String("mqtt-cafile") || key == QLatin1String("driver");
}

// One section's keys as command-line arguments (--key=value, --flag), the keys' places kept for
// the messages about them.
class Section {
public:
    // Keeps references to the table and the problem list, so the parse result must outlive the
    // section. The place of each key is known only after Args has run.
    Section(const QString &sectionName, const toml::table &t, Problems &p)
        : name(sectionName), table(t), problems(p), header(At(t.source()))
    {
    }

    // Builds the arguments in the table's order. A key that is unknown or has a value of the wrong
    // type adds a problem and no argument, and the loop goes on so that one run reports them all.
    // The names in ownKeys are accepted but left to the caller.
    QStringList Args(const QMap<QString, bool> &known, const QStringList &ownKeys,
                     const QString &folder)
    {
        QStringList args;
        for (auto &&[k, v] : table) {
            const QString key = Text(k);
            const Where w = At(k.source());
            // Noted before any check, so that Place also knows the keys the caller reads itself,
            // such as items.
            places.insert(key, w);
            if (ownKeys.contains(key))
                continue;
            if (!known.contains(key)) {
                problems.Add(w, QStringLiteral("unknown key %1 in [%2] (known: %3)")
                                    .arg(key, name, QStringList(known.keys() + ownKeys).join(
                                                        QStringLiteral(", "))));
                continue;
            }
            // A flag set to false gives no argument, the same as leaving the key out, since the
            // command line has no form for switching a flag off.
            if (!known.value(key)) {
                if (!v.is_boolean()) {
                    problems.Add(At(v.source()),
                                 QStringLiteral("%1 takes true or false, not %2").arg(key, TypeName(v)));
                } else if (v.as_boolean()->get()) {
                    args << QStringLiteral("--") + key;
                }
                continue;
            }
            // Fifteen significant digits give back a decimal as it was typed: 0.1 becomes "0.1",
            // where seventeen would give "0.10000000000000001".
            QString value;
            if (const auto *s = v.as_string())
                value = QString::fromStdString(s->get());
            else if (const auto *i = v.as_integer())
                value = QString::number(i->get());
            else if (const auto *f = v.as_floating_point())
                value = QString::number(f->get(), 'g', 15);
            else {
                problems.Add(At(v.source()), QStringLiteral("%1 takes a string or a number, not %2")
                                                 .arg(key, TypeName(v)));
                continue;
            }
            // With the file in /etc/dvphost, tags = "tags.csv" becomes /etc/dvphost/tags.csv. An
            // empty value is left alone, since joining it would turn it into the folder itself.
            if (IsPathKey(key) && !value.isEmpty() && QFileInfo(value).isRelative())
                value = QDir(folder).filePath(value);
            // Name and value go into one argument, so a value that begins with a dash is not taken
            // for another option.
            args << QStringLiteral("--%1=%2").arg(key, value);
        }
        return args;
    }

    // A message of the option parser, placed at the key it names ("--baud 1234: ..." at baud),
    // in the file's words (baud, not --baud); at the section's header otherwise.
    void Fail(QString message)
    {
        Where w = header;
        bool placed = false;
        const QRegularExpression option(QStringLiteral("--([a-z][a-z0-9-]*)"));
        auto it = option.globalMatch(message);
        while (it.hasNext()) {
            const QString key = it.next().captured(1);
            // The first option named that the section really has decides the place. Options the
            // message mentions but the section lacks are passed over, as there is no line to point
            // at.
            if (!placed && places.contains(key)) {
                w = places.value(key);
                placed = true;
            }
        }
        message.replace(QRegularExpression(QStringLiteral("--([a-z][a-z0-9-]*)")),
                        QStringLiteral("\\1"));
        problems.Add(w, QStringLiteral("[%1]: %2").arg(name, message));
    }

    // The header stands in when the section does not have the key.
    Where Place(const QString &key) const { return places.value(key, header); }
    Where Header() const { return header; }

private:
    const QString name;
    const toml::table &table;
    Problems &problems;
    const Where header;
    QMap<QString, Where> places;
};

// The options of one command from its section: the line stood in by a loopback device server,
// since the section's options do not depend on it.
bool ParseSection(Section &section, QStringList args, const char *command, Invocation *out)
{
    // The "--" ends the options, so the command's name and its one item, D0, are read as
    // positional arguments whatever the section contributed before them.
    QStringList argv;
    argv << QStringLiteral("dvphost") << QStringLiteral("--tcp=127.0.0.1:1") << args
         << QStringLiteral("--") << QLatin1String(command) << QStringLiteral("D0");
    QString message;
    if (ParseCommandLine(argv, out, &message) != ParseResult::Ok) {
        section.Fail(message);
        return false;
    }
    return true;
}

// An item as written, less surrounding blanks, with its own place, so that later messages point at
// the item and not at the whole list.
struct NamedItem {
    QString text;
    Where where;
};

// A list of item names (addresses or tags): strings only.
QList<NamedItem> ItemList(const toml::node &node, const QString &key, Problems &problems)
{
    // An entry that is not a string is reported and left out, and the rest are still read, so the
    // result may be shorter than the list in the file. Callers rely on the recorded problem, not
    // on the length, to notice this.
    QList<NamedItem> out;
    const toml::array *list = node.as_array();
    if (!list) {
        problems.Add(At(node.source()),
                     QStringLiteral("%1 takes a list of addresses or tag names, not %2")
                         .arg(key, TypeName(node)));
        return out;
    }
    for (const toml::node &e : *list) {
        const auto *s = e.as_string();
        if (!s) {
            problems.Add(At(e.source()),
                         QStringLiteral("%1: an address or tag name is a string, not %2")
                             .arg(key, TypeName(e)));
            continue;
        }
        NamedItem n;
        n.text = QString::fromStdString(s->get()).trimmed();
        n.where = At(e.source());
        out.append(n);
    }
    return out;
}

// A group with its items still as names. Their indices can be given only once the every-cycle
// items, which come first, are all known.
struct GroupSource {
    PeriodGroup group;
    QList<NamedItem> items;
};

// Checks every [[poll]] table and appends a group for each, even a faulty one; the caller stops on
// the recorded problems before it uses any of them.
void ReadPollGroups(const toml::node &node, Problems &problems, QList<GroupSource> *groups)
{
    const toml::array *list = node.as_array();
    if (!list || !list->is_array_of_tables()) {
        problems.Add(At(node.source()),
                     QStringLiteral("poll: expected [[poll]] tables (period = \"10s\", items = "
                                    "[...]), not %1")
                         .arg(TypeName(node)));
        return;
    }
    for (const toml::node &e : *list) {
        // The test above has shown that every element is a table, so as_table() gives a valid
        // pointer here.
        const toml::table &t = *e.as_table();
        GroupSource g;
        const Where at = At(t.source());
        g.group.line = at.line;
        g.group.column = at.column;
        // These record that the key is there, not that its value is good, so a malformed period is
        // not reported a second time as a missing one.
        bool periodGiven = false, itemsGiven = false;
        for (auto &&[k, v] : t) {
            const QString key = Text(k);
            if (key == QLatin1String("period")) {
                periodGiven = true;
                const auto *s = v.as_string();
                if (!s) {
                    problems.Add(At(v.source()),
                                 QStringLiteral("period takes a time such as \"200ms\" or \"10s\", "
                                                "not %1")
                                     .arg(TypeName(v)));
                } else if (!ParsePeriod(QString::fromStdString(s->get()), &g.group.periodMs)) {
                    problems.Add(At(v.source()),
                                 QStringLiteral("period \"%1\": expected a time from 1ms to 24h "
                                                "such as \"200ms\", \"10s\" or \"2min\"")
                                     .arg(QString::fromStdString(s->get())));
                }
            } else if (key == QLatin1String("items")) {
                itemsGiven = true;
                g.items = ItemList(v, key, problems);
            } else if (key == QLatin1String("name")) {
                if (const auto *s = v.as_string())
                    g.group.label = QString::fromStdString(s->get());
                else
                    problems.Add(At(v.source()),
                                 QStringLiteral("name takes a string, not %1").arg(TypeName(v)));
            } else {
                problems.Add(At(k.source()),
                             QStringLiteral("unknown key %1 in [[poll]] (known: items, name, "
                                            "period)")
                                 .arg(key));
            }
        }
        if (!periodGiven)
            problems.Add(at, QStringLiteral("[[poll]] without a period (period = \"10s\")"));
        // A list whose entries were all rejected is empty too, and gets this message besides those
        // about the entries.
        if (!itemsGiven || (g.items.isEmpty() && itemsGiven))
            problems.Add(at, QStringLiteral("[[poll]] without items (items = [\"D100\", ...])"));
        // The label falls back to the period as typed, so "10s" gives "every 10s"; a period that
        // is absent or not a string shows as "?".
        if (g.group.label.isEmpty())
            g.group.label = QStringLiteral("every %1").arg(QString::fromStdString(
                std::string(t["period"].value_or(std::string_view("?")))));
        groups->append(g);
    }
}

}  // namespace

bool ParsePeriod(const QString &text, qint64 *ms)
{
    // Compiled once and kept. The whole text must match: a plain decimal without sign or exponent,
    // then a unit, which is required, so "10" alone is refused.
    static const QRegularExpression form(
        QStringLiteral("^\\s*(\\d{1,9}(?:\\.\\d{1,6})?)\\s*(ms|s|min|h)\\s*$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return false;
    const QString unit = m.captured(2);
    const double scale = unit == QLatin1String("ms")  ? 1
                         : unit == QLatin1String("s") ? 1000
                         : unit == QLatin1String("min") ? 60000
                                                        : 3600000;
    // The range is tested before rounding: "1.5s" gives 1500, "0.4ms" is below 1 and refused,
    // "24h" gives 86400000 and is the longest accepted. *ms is written only on success.
    const double value = m.captured(1).toDouble() * scale;
    if (value < 1 || value > 24.0 * 3600000)
        return false;
    *ms = qint64(value + 0.5);
    return true;
}

bool ReadServiceConfig(const QString &path, Invocation *in, QStringList *errors)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        errors->append(QStringLiteral("%1: cannot read the configuration: %2")
                           .arg(path, f.errorString()));
        return false;
    }
    // One byte more than the limit is asked for, so a file that is too large shows itself without
    // being read whole.
    const QByteArray text = f.read(kConfigMaxBytes + 1);
    if (text.size() > kConfigMaxBytes) {
        errors->append(QStringLiteral("%1: larger than %2 bytes: not a configuration file")
                           .arg(path)
                           .arg(kConfigMaxBytes));
        return false;
    }
    // The folder is made absolute, so the paths built from it do not depend on the working
    // directory.
    return ReadServiceConfigText(text, path, QFileInfo(path).absolutePath(), in, errors);
}

bool ReadServiceConfigText(const QByteArray &text, const QString &path, const QString &folder,
                           Invocation *in, QStringList *errors)
{
    Problems problems(path, errors);
    const std::string source(text.constData(), size_t(text.size()));
    // The result owns the whole tree. root, the pointers in sections and the Section objects all
    // refer into it, so it has to live until the function ends.
    toml::parse_result parsed = toml::parse(source, path.toStdString());
    // Exceptions are off, so a syntax error arrives as a false result. There is no table to go on
    // with, hence a single message and an immediate return.
    if (!parsed) {
        const toml::parse_error &e = parsed.error();
        problems.Add(At(e.source()), QString::fromUtf8(e.description().data(),
                                                       int(e.description().size())));
        return false;
    }
    const toml::table &root = parsed.table();

    RunOptions run;
    run.configPath = path;
    run.read = &ReadServiceConfig;
    const toml::table *lineTable = nullptr;
    QList<GroupSource> groups;
    QMap<QString, const toml::table *> sections;
    static const QStringList kSections = {QStringLiteral("line"), QStringLiteral("poll"),
                                          QStringLiteral("console"), QStringLiteral("mqtt"),
                                          QStringLiteral("modbus_server"),
                                          QStringLiteral("metrics")};
    for (auto &&[k, v] : root) {
        const QString key = Text(k);
        if (!kSections.contains(key)) {
            // A plain value at the root, such as baud = 9600 above the first header, gets a hint
            // about [line] instead of the list of sections.
            problems.Add(At(k.source()),
                         v.is_table()
                             ? QStringLiteral("unknown section [%1] (known: [line], [[poll]], "
                                              "[console], [mqtt], [modbus_server], [metrics])")
                                   .arg(key)
                             : QStringLiteral("%1 is outside any section: the line's settings go "
                                              "under [line]")
                                   .arg(key));
            continue;
        }
        // Handled before the table test below, which would refuse it: [[poll]] is an array of
        // tables.
        if (key == QLatin1String("poll")) {
            ReadPollGroups(v, problems, &groups);
            continue;
        }
        if (!v.is_table()) {
            problems.Add(At(k.source()),
                         QStringLiteral("%1 is a section ([%1]), not %2").arg(key, TypeName(v)));
            continue;
        }
        sections.insert(key, v.as_table());
    }
    lineTable = sections.value(QStringLiteral("line"));
    if (!lineTable) {
        // There is no place to point at, so the message goes to 1:1. Everything after this needs
        // the line's settings, so the function returns at once.
        problems.Add(Where(), QStringLiteral("no [line] section: the line's link and settings go "
                                             "there (port = \"/dev/ttyUSB0\", baud = 9600, ...)"));
        return false;
    }

    // The line: the general options and poll's, the items from its list and the groups'.
    Section line(QStringLiteral("line"), *lineTable, problems);
    const QStringList lineArgs =
        line.Args(OptionNames({AddHostOptions, DeclarePollOptions}), {QStringLiteral("items")},
                  folder);
    QList<NamedItem> everyCycle;
    // Kept apart from an empty list: items = [] switches off the default of reading the tag list,
    // which leaves only the items of the groups.
    bool itemsGiven = false;
    if (const toml::node *items = lineTable->get("items")) {
        itemsGiven = true;
        everyCycle = ItemList(*items, QStringLiteral("items"), problems);
    }
    // Arguments were left out for the keys with problems, so parsing now could add misleading
    // messages.
    if (problems.Any())
        return false;
    Invocation lineIn;
    {
        // Parsed without items at first, because the default items come from the tag file, whose
        // name is known only from these options. The items are added and parsed further down.
        QStringList argv;
        argv << QStringLiteral("dvphost") << lineArgs << QStringLiteral("--")
             << QStringLiteral("poll");
        QString message;
        if (ParseCommandLine(argv, &lineIn, &message) != ParseResult::Ok) {
            line.Fail(message);
            return false;
        }
    }
    // Without a list of its own the line reads every tag that no group names.
    if (!itemsGiven && !lineIn.options.tagsFile.isEmpty()) {
        TagList tags;
        QString message;
        if (!tags.Load(lineIn.options.tagsFile, lineIn.options.multiStation, &message)) {
            problems.Add(line.Place(QStringLiteral("tags")), message);
            return false;
        }
        // The tags that groups name must be left out of the every-cycle list, or the duplicate
        // check below would refuse them as polled twice.
        QSet<QString> grouped;
        for (const GroupSource &g : groups) {
            for (const NamedItem &n : g.items)
                grouped.insert(n.text);
        }
        for (const Tag &t : tags.Tags()) {
            if (!grouped.contains(t.item.view.tag))
                everyCycle.append({t.item.view.tag, line.Place(QStringLiteral("tags"))});
        }
    }
    // Positions in this list are the item indices used everywhere after, and run.periodsMs runs
    // parallel to it. With items = ["D100", "D101"] and a 10s group of ["D200"], the periods are
    // 0, 0, 10000, the first group holds 0 and 1, and the second holds 2.
    QList<NamedItem> all = everyCycle;
    PeriodGroup first;
    first.label = QStringLiteral("every cycle");
    first.line = line.Header().line;
    first.column = line.Header().column;
    for (int i = 0; i < everyCycle.size(); ++i) {
        first.items.append(i);
        run.periodsMs.append(0);
    }
    // Added even when it has no items, so the every-cycle group is at index 0 and the file's
    // groups follow in their order.
    run.groups.append(first);
    for (GroupSource &g : groups) {
        for (const NamedItem &n : g.items) {
            // The index is the list's size before the item is appended, so this line has to stay
            // ahead of the append.
            g.group.items.append(all.size());
            run.periodsMs.append(g.group.periodMs);
            all.append(n);
        }
        run.groups.append(g.group);
    }
    if (all.isEmpty()) {
        problems.Add(line.Header(), QStringLiteral("[line]: nothing to poll: give items = [...] "
                                                   "or a tag list (tags = \"tags.csv\")"));
        return false;
    }
    for (const NamedItem &n : all)
        lineIn.args.append(n.text);
    QString message;
    // Turns the collected names into lineIn.items, which the code below pairs with all by index.
    if (!ParseCommandArgs(&lineIn, &message)) {
        Where w = line.Header();
        // The message is plain text, so its place is that of the first item whose name occurs in
        // it, or the section's header if none does.
        for (const NamedItem &n : all) {
            if (message.contains(n.text)) {
                w = n.where;
                break;
            }
        }
        problems.Add(w, message);
        return false;
    }
    // The same value twice would be read, published and served twice under one name.
    QMap<QString, Where> seen;
    for (int i = 0; i < lineIn.items.size() && i < all.size(); ++i) {
        const Item &item = lineIn.items.at(i);
        // The name in capitals plus the station: spellings that differ only in case count as one
        // item, while the same address on two stations counts as two.
        const QString key =
            QStringLiteral("%1@%2").arg(ItemName(item).toUpper()).arg(item.address.station);
        if (seen.contains(key)) {
            // Only the first place is stored, so a third mention also refers back to the first
            // one.
            const Where was = seen.value(key);
            problems.Add(all.at(i).where, QStringLiteral("%1 is polled twice (first at %2:%3)")
                                              .arg(all.at(i).text)
                                              .arg(was.line)
                                              .arg(was.column));
        } else {
            seen.insert(key, all.at(i).where);
        }
    }

    // The front-ends: each present section, with its command's options.
    Invocation ends;
    // Ties a section to the command whose options it takes. extraFlags lists flags accepted beyond
    // those the declare functions give, and present points at the switch in run that the section
    // turns on.
    struct FrontEndSection {
        const char *name;
        const char *command;
        QList<Declare> declares;
        QStringList extraFlags;
        bool *present;
    };
    // A further front-end needs a row here, its name in kSections and a branch of its own where
    // the parsed options are copied below.
    const QList<FrontEndSection> frontEnds = {
        {"console", "serve", {DeclareServeOptions}, {}, &run.console},
        {"mqtt", "bridge", {AddBridgeOptions}, {}, &run.mqtt},
        {"modbus_server", "gateway", {DeclareGatewayOptions}, {QStringLiteral("allow-writes")},
         &run.modbusServer},
    };
    for (const FrontEndSection &fe : frontEnds) {
        const toml::table *t = sections.value(QLatin1String(fe.name));
        if (!t)
            continue;
        *fe.present = true;
        Section section(QLatin1String(fe.name), *t, problems);
        QMap<QString, bool> known = OptionNames(fe.declares);
        for (const QString &flag : fe.extraFlags)
            known.insert(flag, false);
        // Comparing the count before and after limits the effect of a bad key to its own section;
        // the other sections are still parsed, and their problems reported in the same run.
        const int before = errors->size();
        const QStringList args = section.Args(known, {}, folder);
        // The arguments as one string, with relative paths already resolved. toml++ keeps a table
        // sorted by key, so moving keys around within the section leaves the string unchanged.
        run.sections.insert(QLatin1String(fe.name), args.join(QLatin1Char('\n')));
        if (errors->size() == before) {
            Invocation one;
            if (ParseSection(section, args, fe.command, &one)) {
                // Only the command's own options are taken over; the rest of the parsed result
                // describes the placeholder line and is dropped.
                if (qstrcmp(fe.command, "serve") == 0)
                    ends.command.serve = one.command.serve;
                else if (qstrcmp(fe.command, "bridge") == 0)
                    ends.command.bridge = one.command.bridge;
                else
                    ends.command.gateway = one.command.gateway;
            }
        }
    }
    // This section belongs to no command, so its single key is read by hand rather than through
    // ParseSection.
    if (const toml::table *t = sections.value(QStringLiteral("metrics"))) {
        run.metrics = true;
        Section section(QStringLiteral("metrics"), *t, problems);
        for (auto &&[k, v] : *t) {
            const QString key = Text(k);
            if (key != QLatin1String("listen")) {
                problems.Add(At(k.source()),
                             QStringLiteral("unknown key %1 in [metrics] (known: listen)").arg(key));
                continue;
            }
            const auto *s = v.as_string();
            // Needed only to test that the host part can be used as an address; run keeps the
            // host's text and the port.
            QHostAddress address;
            if (!s) {
                problems.Add(At(v.source()),
                             QStringLiteral("listen takes \"ADDRESS:PORT\", not %1").arg(TypeName(v)));
            } else if (!SplitListen(QString::fromStdString(s->get()), &run.metricsHost,
                                    &run.metricsPort)
                       || !ListenAddress(run.metricsHost, &address)) {
                problems.Add(At(v.source()),
                             QStringLiteral("listen \"%1\": expected ADDRESS:PORT, e.g. "
                                            "127.0.0.1:9108")
                                 .arg(QString::fromStdString(s->get())));
            }
        }
        // Skipped once there is any problem, so that a listen value already refused does not also
        // count as missing.
        if (run.metricsHost.isEmpty() && !problems.Any())
            problems.Add(section.Header(),
                         QStringLiteral("[metrics] without listen (listen = \"127.0.0.1:9108\")"));
        run.sections.insert(QStringLiteral("metrics"),
                            QStringLiteral("%1:%2").arg(run.metricsHost).arg(run.metricsPort));
    }
    // The last gate: up to here *in is unchanged, so a failed read leaves the caller's settings as
    // they were.
    if (problems.Any())
        return false;

    // The command line's own choices for run stay: which driver, the trace, quiet.
    const HostOptions given = in->options;
    // Replaces all of the options, which is why a copy was taken first to restore the command
    // line's choices from.
    in->options = lineIn.options;
    if (!given.driverPath.isEmpty())
        in->options.driverPath = given.driverPath;
    // Either source can switch these on, and neither can switch off what the other has set.
    in->options.trace = in->options.trace || given.trace;
    in->options.quiet = in->options.quiet || given.quiet;
    in->options.format = given.format;
    // [metrics] is --metrics, which run starts as a front-end of its own.
    if (run.metrics) {
        in->options.metrics = true;
        in->options.metricsHost = run.metricsHost;
        in->options.metricsPort = run.metricsPort;
    }
    // Copied member by member, so whatever else in->command holds is kept.
    in->command.poll = lineIn.command.poll;
    in->command.serve = ends.command.serve;
    in->command.bridge = ends.command.bridge;
    in->command.gateway = ends.command.gateway;
    in->command.run = run;
    in->items = lineIn.items;
    return true;
}
