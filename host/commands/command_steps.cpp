#include "command_steps.h"

#include "console.h"
#include "driver/job_feeder.h"
#include "exit_codes.h"
#include "names/tag_list.h"
#include "service/sd_notify.h"

#include <QFile>
#include <QSet>

namespace {

const int32_t kLocalNode = 1;

}  // namespace

QString SilenceHint(const HostOptions &o)
{
    if (o.modbusTcp)
        return QStringLiteral("dvphost: hint: no station answered: check the unit id (--station; "
                              "a Modbus TCP to serial gateway passes it on as the station "
                              "number), the IP address and port, that the device's Modbus TCP "
                              "server is enabled, and any firewall on the way");
    const bool rtu = o.rtu;
    return QStringLiteral("dvphost: hint: no station answered: check baud, parity, wiring and the "
                          "station number; %1")
        .arg(rtu ? QStringLiteral("a PLC set to Modbus ASCII (the DVP default) is silent to RTU: "
                                  "try without --rtu")
                 : QStringLiteral("a PLC set to Modbus RTU is silent to ASCII: try --rtu"));
}

int BlocksOf(const VarAddress &a, int perRequest)
{
    const int64_t unit = a.areaType <= AreaCBit ? 8 * int64_t(perRequest) : perRequest;
    return int((a.count + unit - 1) / qMax<int64_t>(unit, 1)) + 1;
}

int ReadExit(const QList<Tracked> &results)
{
    int code = ExitOk;
    for (const Tracked &t : results) {
        if (t.outcome == Outcome::Interrupted)
            return ExitInterrupted;
        if (t.outcome != Outcome::Good)
            code = ExitNoAnswer;
    }
    return code;
}

void PrintHints(const QList<Tracked> &results, bool anyGood, const HostOptions &o)
{
    QSet<QString> said;
    bool allSilent = !results.isEmpty() && !anyGood;
    for (const Tracked &t : results) {
        if (t.outcome == Outcome::Good)
            continue;
        allSilent = allSilent && (t.silent || t.outcome == Outcome::Dropped);
        if (!t.hint.isEmpty() && !said.contains(t.hint)) {
            said.insert(t.hint);
            Console::Err(QStringLiteral("dvphost: hint: %1").arg(t.hint));
        }
    }
    if (allSilent)
        Console::Err(SilenceHint(o));
}

bool StartLoop(Session &s, int *exitCode)
{
    QString error;
    if (!s.loop->Start(&error, s.interrupted)) {
        if (*s.interrupted) {
            *exitCode = ExitInterrupted;
            return false;
        }
        Console::Err(QStringLiteral("dvphost: %1").arg(error));
        *exitCode = ExitLink;
        return false;
    }
    return true;
}

// The link's loss ends the command at once: what was not confirmed is reported as such.
int LinkLostExit(Session &s)
{
    QString lost;
    if (!s.loop->LinkLost(&lost))
        return ExitOk;
    Console::Err(QStringLiteral("dvphost: %1").arg(lost));
    return ExitLink;
}

PollSettings PollSettingsOf(const Session &s, const PollOptions &poll)
{
    PollSettings settings;
    settings.intervalMs = poll.intervalMs;
    settings.probeMs = poll.offlineProbeMs;
    settings.responseTimeoutMs = s.options->link.responseTimeoutMs;
    settings.forwardMode = s.comInfo->forwardMode;
    settings.cycles = poll.cycles;
    return settings;
}

int32_t QueueWriteJob(Session &s, const TypedWrite &tw, int32_t first, int32_t n, int32_t id)
{
    const VarAddress &a = tw.raw.address;
    const QByteArray bytes = EncodeValues(a.areaType, tw.raw.values.mid(first, n));
    return s.api->SetRegisterData(a.text, a.areaType,
                                  DriverAddressText(a.areaType, a.index + first), a.station, bytes,
                                  TransferCount(a.areaType, n), KindWrite, id);
}

bool StartPolling(Session &s, PollController *controller, int *exitCode, LoopListener *after)
{
    controller->Begin();
    s.loop->AddListener(controller);
    if (after)
        s.loop->AddListener(after);
    s.loop->SetSingleTryKind(KindProbe);
    if (StartLoop(s, exitCode)) {
        NotifyReady(QStringLiteral("polling over %1").arg(s.options->link.Describe()));
        return true;
    }
    s.loop->Stop();
    s.loop->RemoveListener(controller);
    if (after)
        s.loop->RemoveListener(after);
    return false;
}

// The address's elements as the driver's local copy holds them.
QList<int64_t> Elements(const Session &s, const VarAddress &a)
{
    QByteArray bytes;
    s.api->GetRegisterData(QString(), a.areaType, DriverAddressText(a.areaType, a.index), a.station,
                           bytes, TransferCount(a.areaType, a.count));
    return DecodeValues(a.areaType, bytes, a.count);
}

bool ReadBackMatches(const Session &s, const TypedWrite &w, QStringList *values)
{
    // Compared element by element, shown in the type the value was written in.
    const VarAddress &a = w.item.address;
    const QList<int64_t> elements = Elements(s, a);
    bool match = true;
    for (int i = 0; i < a.count; ++i)
        match = match && elements.value(i) == NormalizeValue(a.areaType, w.raw.values.value(i));
    for (const ShownValue &v : ShowValuesAs(w.item, w.shownType, elements, s.options->wordOrder))
        values->append(v.text);
    return match;
}

namespace {

// Units one request of the area carries, as the driver cuts them: --per-request, within what
// one Modbus request can hold (255 groups of 8 bits, 127 registers, 63 counters).
int64_t RequestUnits(int32_t areaType, int perRequest)
{
    const int64_t m = qMax(perRequest, 1);
    if (areaType <= AreaCBit)
        return qMin<int64_t>(m, 255);
    return areaType == AreaCDword ? qMin<int64_t>(m, 63) : qMin<int64_t>(m, 127);
}

// One piece of a one-shot read: elements first..first+n-1 of the item, under the id given.
FeedPiece OnceReadPiece(Session &s, const Item &item, int group, int32_t first, int32_t n)
{
    const VarAddress &a = item.address;
    FeedPiece p;
    p.kind = KindOnceRead;
    p.station = a.station;
    p.name = ItemName(item);
    p.group = group;
    VarAddress part = a;
    part.index = a.index + first;
    part.count = n;
    p.entries = BlocksOf(part, int(RequestUnits(a.areaType, s.options->perRequest)));
    Session *session = &s;
    p.queue = [session, part](int32_t id) {
        PlcVar v;
        v.clientKind = KindOnceRead;
        v.clientId = id;
        v.direction = 0;
        v.forwardFlag = session->comInfo->forwardMode;
        v.ownerNode = kLocalNode;
        v.areaType = part.areaType;
        v.addressText = DriverAddressText(part.areaType, part.index);
        v.station = part.station;
        v.count = TransferCount(part.areaType, part.count);
        return session->api->AddListOnceReadVar(&v, 0);
    };
    return p;
}

// An item's one-shot read in pieces of at most kPieceEntries requests each; bit pieces end on
// the driver's own block edges, so that none reads a group twice.
QList<FeedPiece> OnceReadPieces(Session &s, const Item &item, int group)
{
    const VarAddress &a = item.address;
    const bool bits = a.areaType <= AreaCBit;
    const int64_t span =
        RequestUnits(a.areaType, s.options->perRequest) * (bits ? 8 : 1) * kPieceEntries;
    const int64_t base = bits ? a.index - a.index % 8 : a.index;
    const int64_t end = int64_t(a.index) + a.count;
    QList<FeedPiece> pieces;
    for (int64_t from = a.index; from < end;) {
        const int64_t to = qMin(end, base + ((from - base) / span + 1) * span);
        pieces.append(OnceReadPiece(s, item, group, int32_t(from - a.index), int32_t(to - from)));
        from = to;
    }
    return pieces;
}

}  // namespace

// Queues one-shot reads for the items, as the driver has room, and waits for each to end.
QList<Tracked> OnceRead(Session &s, const QList<Item> &items)
{
    QList<FeedPiece> pieces;
    for (int i = 0; i < items.size(); ++i)
        pieces.append(OnceReadPieces(s, items.at(i), i));
    return ItemOutcomes(pieces, FeedAndWait(s, pieces), items.size());
}

QList<FeedPiece> WritePieces(Session &s, const TypedWrite &tw, int group)
{
    const VarAddress &a = tw.raw.address;
    // One write job per call, each with an id of its own, so that every job's result can be
    // told apart: a bit per job, words and 32-bit counters in blocks that fit one request.
    const int32_t m = qMin(s.options->perRequest, 100);
    int32_t chunk = 1;
    if (a.areaType >= AreaD && a.areaType <= AreaCWord)
        chunk = m;
    else if (a.areaType == AreaCDword)
        chunk = qMax(1, m / 2);
    // A register pair goes out in one request, so the PLC never holds half a new value.
    if (a.count > tw.item.view.values && chunk > 1)
        chunk &= ~1;
    QList<FeedPiece> pieces;
    Session *session = &s;
    for (int32_t first = 0; first < a.count; first += chunk) {
        const int32_t n = qMin(chunk, a.count - first);
        FeedPiece p;
        p.kind = KindWrite;
        p.station = a.station;
        p.name = ItemName(tw.item);
        p.group = group;
        p.target = QStringLiteral("%1/%2/%3/%4")
                       .arg(QString::number(a.station), QString::number(a.areaType),
                            QString::number(a.index + first), QString::number(n));
        p.queue = [session, tw, first, n](int32_t id) {
            return QueueWriteJob(*session, tw, first, n, id);
        };
        pieces.append(p);
    }
    return pieces;
}

Tracked WriteOne(Session &s, const TypedWrite &tw)
{
    // The item's report is that of its first job that did not succeed, else of its last.
    return ItemOutcome(FeedAndWait(s, WritePieces(s, tw, 0)));
}

bool ParseCommandArgs(Invocation *in, QString *error)
{
    const HostOptions &o = in->options;
    QList<Item> *items = &in->items;
    QList<TypedWrite> *writes = &in->writes;
    TagList tags;
    // read --save-tag makes the list it is given when there is none yet.
    const bool listToMake = !in->command.saveTag.name.isEmpty() && !QFile::exists(o.tagsFile);
    if (!o.tagsFile.isEmpty() && !listToMake && !tags.Load(o.tagsFile, o.multiStation, error))
        return false;
    const bool write = in->row->args == CommandArgs::Writes;
    QStringList args = in->args;
    if (args.isEmpty() && !write) {
        for (const Tag &t : tags.Tags())
            args.append(t.item.view.tag);
    }
    if (args.isEmpty()) {
        *error = QStringLiteral("%1: give at least one address%2")
                     .arg(in->commandName, write ? QString() : QStringLiteral(" (or --tags FILE)"));
        return false;
    }
    for (const QString &arg : args) {
        const int eq = write ? arg.indexOf(QLatin1Char('=')) : -1;
        if (write && eq < 0) {
            *error = QStringLiteral("%1: expected ADDRESS=VALUE").arg(arg.trimmed());
            return false;
        }
        const QString name = (write ? arg.left(eq) : arg).trimmed();
        Item item;
        if (const Tag *t = tags.Find(name))
            item = t->item;
        else if (!ParseItem(name, o.multiStation, &item, error))
            return false;
        if (item.view.allViews && in->commandName != QLatin1String("read")) {
            *error = QStringLiteral("%1: :any is for read (it shows every view of a pair once)")
                         .arg(name);
            return false;
        }
        VarAddress *a = nullptr;
        if (write) {
            // A count written out (D100:3=0) spreads one value; a tag's count is its own.
            TypedWrite w;
            if (!ParseWriteValues(item, item.countGiven || tags.Find(name), arg.mid(eq + 1),
                                  o.wordOrder, &w, error))
                return false;
            writes->append(w);
            a = &writes->last().item.address;
        } else {
            items->append(item);
            a = &items->last().address;
        }
        if (a->station < 0)
            a->station = o.station;
        if (write)
            writes->last().raw.address = *a;
        if (a->station == 0 && !write) {
            *error = QStringLiteral("%1: station 0 is a broadcast: it can be written, not read")
                         .arg(a->text);
            return false;
        }
    }
    return true;
}
