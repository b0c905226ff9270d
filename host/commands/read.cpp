/*
 * Turns the text of --save-tag into SaveTagOptions and carries out a single read of the items
 * given. ReadReadOptions checks the option and leaves its parts in the Invocation, where RunRead
 * finds them and has SaveTag append the tag before the loop starts. The results of OnceRead are
 * then printed in item order, and they decide the exit code unless the link was lost.
 */
#include "read.h"

#include "console.h"
#include "exit_codes.h"
#include "names/display_text.h"
#include "names/pair_views.h"
#include "names/tag_list.h"
#include "output.h"

#include <QCommandLineParser>

void DeclareReadOptions(QCommandLineParser *p)
{
    p->addOptions({
        {QStringLiteral("save-tag"),
         QStringLiteral("read: add the address read to the tag list of --tags as NAME, shown as "
                        "TYPE (i16, u16, hex, bin, i32, u32, f32) in ORDER (low-first, "
                        "high-first; default --word-order's)."),
         QStringLiteral("NAME:TYPE[:ORDER]")},
    });
}

// On false, *error is set, but saveTag may already hold an order or a type, so the Invocation
// should not be used after a failure.
bool ReadReadOptions(const QCommandLineParser &p, bool chosen, Invocation *in, QString *error)
{
    const QString option = QStringLiteral("save-tag");
    if (!p.isSet(option))
        return true;
    const QString text = p.value(option).trimmed();
    if (!chosen) {
        *error = QStringLiteral("--save-tag goes with read (read ADDR:2:any --save-tag ...)");
        return false;
    }
    if (in->options.tagsFile.isEmpty()) {
        *error =
            QStringLiteral("--save-tag %1: give the tag list to add to with --tags FILE").arg(text);
        return false;
    }
    // A name may hold ':', so the type and the order are taken from the end.
    QStringList parts = text.split(QLatin1Char(':'));
    SaveTagOptions &save = in->command.saveTag;
    WordOrder order;
    // At least three parts, so that a name and a type remain once the order is taken off:
    // Tank:1:f32:high-first gives the order high-first, the type f32 and the name Tank:1.
    if (parts.size() >= 3 && WordOrderFromName(parts.last(), &order)) {
        save.order = WordOrderName(order);
        parts.removeLast();
    }
    ValueType type = ValueType::Default;
    if (parts.size() < 2 || !ValueTypeFromName(parts.last(), &type)) {
        *error = QStringLiteral("--save-tag %1: expected NAME:TYPE[:ORDER], TYPE one of i16, u16, "
                                "hex, bin, i32, u32, f32 and ORDER low-first or high-first")
                     .arg(text);
        return false;
    }
    const bool pair = type == ValueType::I32 || type == ValueType::U32 || type == ValueType::F32;
    if (!save.order.isEmpty() && !pair) {
        *error = QStringLiteral("--save-tag %1: a word order goes with a pair type (i32, u32, f32)")
                     .arg(text);
        return false;
    }
    save.type = ValueTypeName(type);
    parts.removeLast();
    save.name = parts.join(QLatin1Char(':'));
    // ":i16" ends up here. RunRead takes an empty name to mean that no tag is to be saved, so it
    // would skip the saving without a word.
    if (save.name.isEmpty()) {
        *error = QStringLiteral("--save-tag %1: the tag needs a name").arg(text);
        return false;
    }
    return true;
}

namespace {

// --save-tag: the one address read, as the tag list names it, added to --tags.
bool SaveTag(const Session &s, const Invocation &in, QString *error)
{
    const SaveTagOptions &save = in.command.saveTag;
    const HostOptions &o = *s.options;
    if (in.items.size() != 1 || !in.items.first().view.tag.isEmpty()) {
        *error = QStringLiteral("--save-tag saves one address: give exactly one (D500:2:any)");
        return false;
    }
    const VarAddress &a = in.items.first().address;
    NewTag tag;
    tag.name = save.name;
    tag.address = ElementName(a.areaType, a.index);
    if (o.multiStation)
        tag.address += QStringLiteral("@%1").arg(a.station);
    tag.type = save.type;
    // The order the view was shown in is the one saved, given or not: a pair the list later
    // reads in another run's --word-order would show another value.
    const bool pair = save.type.endsWith(QLatin1String("32")) && ValueWidth(a.areaType) == 2;
    // A given order wins. Without one, f32 on an area of ValueWidth 2 takes the run's word order,
    // while i16 is saved with none.
    tag.order = !save.order.isEmpty() ? save.order : pair ? WordOrderName(o.wordOrder) : QString();
    tag.runOrder = WordOrderName(o.wordOrder);
    if (!AppendTag(o.tagsFile, tag, o.multiStation, error))
        return false;
    const QString view =
        tag.order.isEmpty() ? tag.type : QStringLiteral("%1 %2").arg(tag.type, tag.order);
    Console::Err(QStringLiteral("dvphost: tag %1 (%2 as %3) added to %4")
                     .arg(TerminalText(tag.name), tag.address, view, o.tagsFile));
    return true;
}

// One item may give several rows: they share its station and unit, and differ in name and value.
QList<ValueRow> Rows(const Session &s, const Item &item)
{
    const VarAddress &a = item.address;
    QList<ValueRow> rows;
    for (const ShownValue &v : ShowValues(item, Elements(s, a), s.options->wordOrder)) {
        ValueRow r;
        r.station = a.station;
        r.name = v.name;
        r.value = v.text;
        r.unit = item.view.unit;
        rows.append(r);
    }
    return rows;
}

}  // namespace

// The tag is saved before anything is read, so it stays in the list even when the read then fails.
// If it can't be saved, nothing is read.
int RunRead(Session &s, const Invocation &in)
{
    const QList<Item> &items = in.items;
    int exitCode = ExitOk;
    QString why;
    if (!in.command.saveTag.name.isEmpty() && !SaveTag(s, in, &why)) {
        Console::Err(QStringLiteral("dvphost: ") + why);
        return ExitUsage;
    }
    if (!StartLoop(s, &exitCode))
        return exitCode;
    // Results are matched to items by index below, so there must be one per item, in the same
    // order.
    const QList<Tracked> results = OnceRead(s, items);
    Output out(s.options->format, s.options->multiStation);
    int failed = 0;
    for (int i = 0; i < items.size(); ++i) {
        const Item &item = items.at(i);
        if (results.at(i).outcome == Outcome::Good && item.view.allViews)
            out.ReadViews(item.address.station, ItemName(item),
                          ShowPairViews(item, Elements(s, item.address)));
        else if (results.at(i).outcome == Outcome::Good)
            out.ReadValues(Rows(s, item));
        else {
            out.ReadFailed(item.address.station, ItemName(item), results.at(i));
            failed++;
        }
    }
    // Checked after the printing, so values read before the link went are still shown. A lost link
    // outranks ReadExit's code and leaves out the count and the hints.
    if (LinkLostExit(s) == ExitLink)
        return ExitLink;
    exitCode = ReadExit(results);
    if (exitCode == ExitNoAnswer) {
        Console::Err(
            QStringLiteral("dvphost: %1 of %2 reads not answered").arg(failed).arg(results.size()));
        // The second argument tells whether some read was good: 1 failed of 3 gives true, 3 of 3
        // false.
        PrintHints(results, failed < results.size(), *s.options);
    }
    return exitCode;
}
