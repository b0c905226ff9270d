#include "read.h"

#include "console.h"
#include "exit_codes.h"
#include "output.h"

namespace {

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

int RunRead(Session &s, const Invocation &in)
{
    const QList<Item> &items = in.items;
    int exitCode = ExitOk;
    if (!StartLoop(s, &exitCode))
        return exitCode;
    const QList<Tracked> results = OnceRead(s, items);
    Output out(s.options->format, s.options->multiStation);
    int failed = 0;
    for (int i = 0; i < items.size(); ++i) {
        const Item &item = items.at(i);
        if (results.at(i).outcome == Outcome::Good)
            out.ReadValues(Rows(s, item));
        else {
            out.ReadFailed(item.address.station, ItemName(item), results.at(i));
            failed++;
        }
    }
    if (LinkLostExit(s) == ExitLink)
        return ExitLink;
    exitCode = ReadExit(results);
    if (exitCode == ExitNoAnswer) {
        Console::Err(
            QStringLiteral("dvphost: %1 of %2 reads not answered").arg(failed).arg(results.size()));
        PrintHints(results, failed < results.size(), *s.options);
    }
    return exitCode;
}
