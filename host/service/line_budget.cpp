#include "line_budget.h"

#include "commands/poll_controller.h"
#include "wire/rtu_line.h"

#include <QSet>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// A read list longer than this is not walked further (the driver holds at most 1024 entries
// per list; this bounds the walk whatever it does).
const int kMostFrames = 4096;

QString Ms(qint64 ns)
{
    const double ms = double(ns) / 1e6;
    return ms < 10 ? QString::number(ms, 'f', 1) + QStringLiteral(" ms")
                   : QString::number(qint64(ms + 0.5)) + QStringLiteral(" ms");
}

QString Period(qint64 ms)
{
    if (ms % 3600000 == 0)
        return QStringLiteral("%1 h").arg(ms / 3600000);
    if (ms % 60000 == 0)
        return QStringLiteral("%1 min").arg(ms / 60000);
    if (ms % 1000 == 0)
        return QStringLiteral("%1 s").arg(ms / 1000);
    return QStringLiteral("%1 ms").arg(ms);
}

QString Percent(double share)
{
    const double p = share * 100;
    return p < 10 ? QString::number(p, 'f', 1) + QLatin1Char('%')
                  : QString::number(qint64(p + 0.5)) + QLatin1Char('%');
}

// A good reply of zeros to a read frame, as the PLC would give it, so that the driver walks the
// list as on a live line: every frame of an entry that takes more than one (a block across an
// area seam, or past the per-request limit) goes out. A failed reply would drop the rest of
// the entry's frames and leave them uncosted. Empty where no such reply is made (forwarding
// records), or the frame is not a read the reply fits.
QByteArray ZeroReply(const SendFrame &f, const HostOptions &o)
{
    const QByteArray &q = f.request;
    const int bytes = o.rtu || o.modbusTcp ? f.dataChars : f.dataChars / 2;
    if (o.forward || f.replyLength <= 0 || f.dataChars <= 0 || bytes > 255)
        return QByteArray();
    QByteArray reply;
    if (o.modbusTcp) {
        if (q.size() < 8)
            return QByteArray();
        const int length = 3 + bytes;  // unit, function, count
        reply = q.left(4) + char(length >> 8) + char(length & 0xFF) + q.mid(6, 2) + char(bytes)
                + QByteArray(bytes, '\0');
    } else if (o.rtu) {
        if (q.size() < 2)
            return QByteArray();
        reply = RtuFrame(q.left(2) + char(bytes) + QByteArray(bytes, '\0'));
    } else {
        bool ok1 = false, ok2 = false;
        const int station = q.mid(1, 2).toInt(&ok1, 16);
        const int function = q.mid(3, 2).toInt(&ok2, 16);
        if (q.size() < 5 || !ok1 || !ok2)
            return QByteArray();
        const int lrc = (0x100 - ((station + function + bytes) & 0xFF)) & 0xFF;
        reply = q.left(5) + QByteArray::number(bytes, 16).rightJustified(2, '0').toUpper()
                + QByteArray(f.dataChars, '0')
                + QByteArray::number(lrc, 16).rightJustified(2, '0').toUpper() + "\r\n";
    }
    return reply.size() == f.replyLength ? reply : QByteArray();
}

// One rotation of the read list the driver plans for the items: every frame's characters.
// Each frame is answered with zeros (or, where none can be made, by nothing with no retries);
// the settings are put back after.
void WalkReadList(Session &s, const QList<Item> &items, const QList<int> &which, int *requests,
                  qint64 *characters)
{
    std::vector<std::unique_ptr<VarDef>> records;
    QList<VarDef *> defs;
    for (int i : which) {
        records.push_back(ReadListRecord(items.at(i).address));
        defs.append(records.back().get());
    }
    const int32_t retries = s.comInfo->retryLimit;
    s.comInfo->retryLimit = 0;
    s.api->ReCreatReadVarList(&defs);
    s.comInfo->readCycleDone = 0;
    // The list has come round when a frame goes out again. Its entry is still answered through
    // (an answered one to its last frame), so that nothing is left in flight for the next list.
    QSet<QByteArray> seen;
    bool round = false;
    for (int n = 0; n < kMostFrames; ++n) {
        SendFrame *f = s.api->ComCommunication();
        if (!f)
            break;
        QByteArray reply = ZeroReply(*f, *s.options);
        // Modbus TCP stamps each request with a transaction id of its own.
        const QByteArray key = s.options->modbusTcp ? f->request.mid(2) : f->request;
        round = round || seen.contains(key);
        seen.insert(key);
        if (!round) {
            ++*requests;
            *characters += f->requestLength + f->replyLength;
        }
        if (reply.isEmpty())
            s.api->DataCom(nullptr, 0);
        else
            s.api->DataCom(&reply, reply.size());
        if (round && (reply.isEmpty() || s.comInfo->readCycleDone))
            break;
    }
    QList<VarDef *> none;
    s.api->ReCreatReadVarList(&none);
    s.comInfo->readCycleDone = 0;
    s.comInfo->retryLimit = retries;
}

}  // namespace

LineBudget MeasureBudget(Session &s, const Invocation &in)
{
    const HostOptions &o = *s.options;
    const RunOptions &run = in.command.run;
    LineBudget budget;
    budget.timed = !o.modbusTcp;
    budget.line = QStringLiteral("%1 %2%3%4")
                      .arg(o.link.baud)
                      .arg(o.link.dataBits)
                      .arg(QChar(o.link.parity))
                      .arg(o.link.stopBits);
    if (o.modbusTcp)
        budget.line = QStringLiteral("Modbus TCP");
    const qint64 charNs = budget.timed ? CharTimeNs(o.link.baud, o.link.BitsPerChar()) : 0;
    const qint64 gapNs = o.rtu ? RtuSilenceNs(o.link.baud, o.link.BitsPerChar()) : 0;
    const qint64 turnNs = qint64(o.turnaroundMs) * 1000000;
    for (int i = 0; i < run.groups.size(); ++i) {
        const PeriodGroup &g = run.groups.at(i);
        if (g.items.isEmpty())
            continue;
        GroupBudget b;
        b.group = i;
        b.label = g.label;
        b.items = g.items.size();
        b.periodMs = g.periodMs;
        WalkReadList(s, in.items, g.items, &b.requests, &b.characters);
        b.readNs = b.characters * charNs + b.requests * (turnNs + gapNs);
        const qint64 everyMs = g.periodMs > 0 ? g.periodMs : in.command.poll.intervalMs;
        if (everyMs > 0) {
            b.share = double(b.readNs) / (double(everyMs) * 1e6);
            budget.share += b.share;
        }
        budget.groups.append(b);
    }
    return budget;
}

QStringList PeriodProblems(const LineBudget &budget, const Invocation &in)
{
    QStringList out;
    const RunOptions &run = in.command.run;
    for (const GroupBudget &b : budget.groups) {
        const PeriodGroup &g = run.groups.at(b.group);
        if (g.periodMs <= 0 || b.readNs <= g.periodMs * 1000000)
            continue;
        {
            out << QStringLiteral("%1:%2:%3: [[poll]] %4: period %5 is below what the line can "
                                  "serve: one read of its %6 items takes %7 (%8 requests at %9)")
                       .arg(run.configPath)
                       .arg(g.line)
                       .arg(g.column)
                       .arg(g.label, Period(g.periodMs))
                       .arg(b.items)
                       .arg(Ms(b.readNs))
                       .arg(b.requests)
                       .arg(budget.line);
        }
    }
    return out;
}

QStringList BudgetLines(const LineBudget &budget)
{
    QStringList out;
    out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
               .arg(QStringLiteral("group"), -20)
               .arg(QStringLiteral("items"), 6)
               .arg(QStringLiteral("requests"), 9)
               .arg(QStringLiteral("characters"), 11)
               .arg(QStringLiteral("read"), 10)
               .arg(QStringLiteral("period"), 11)
               .arg(QStringLiteral("share"), 7);
    for (const GroupBudget &b : budget.groups) {
        out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                   .arg(b.label.left(20), -20)
                   .arg(b.items, 6)
                   .arg(b.requests, 9)
                   .arg(b.characters, 11)
                   .arg(budget.timed ? Ms(b.readNs) : QStringLiteral("-"), 10)
                   .arg(b.periodMs > 0 ? Period(b.periodMs) : QStringLiteral("each cycle"), 11)
                   .arg(b.share < 0 || !budget.timed ? QStringLiteral("rest") : Percent(b.share),
                        7);
    }
    if (!budget.timed) {
        out << QStringLiteral("over Modbus TCP there is no serial line to share: the requests "
                              "and characters per read are what the device serves");
        return out;
    }
    bool backToBack = false;
    for (const GroupBudget &b : budget.groups)
        backToBack = backToBack || b.share < 0;
    out << QStringLiteral("these tags use %1 of %2%3")
               .arg(Percent(budget.share), budget.line,
                    backToBack ? QStringLiteral(" by their periods; the items read each cycle "
                                                "(no interval) take the rest, back to back")
                               : QString());
    return out;
}

QString OverBudgetWarning(const LineBudget &budget)
{
    if (!budget.timed || budget.share <= 1.0)
        return QString();
    QList<GroupBudget> costly = budget.groups;
    std::sort(costly.begin(), costly.end(),
              [](const GroupBudget &a, const GroupBudget &b) { return a.share > b.share; });
    QStringList names;
    for (const GroupBudget &b : costly) {
        if (b.share > 0 && names.size() < 3)
            names << QStringLiteral("%1 (%2)").arg(b.label, Percent(b.share));
    }
    return QStringLiteral("warning: the periods ask for %1 of %2: the line cannot keep them; the "
                          "costliest: %3 (longer periods, or fewer items, bring it under 100%)")
        .arg(Percent(budget.share), budget.line, names.join(QStringLiteral(", ")));
}
