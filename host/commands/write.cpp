#include "write.h"

#include "console.h"
#include "exit_codes.h"
#include "output.h"

#include <QCommandLineParser>

void DeclareWriteOptions(QCommandLineParser *p)
{
    p->addOptions({
        {QStringLiteral("read-back"),
         QStringLiteral("write: read every written address back and compare.")},
    });
}

bool ReadWriteOptions(const QCommandLineParser &p, bool, Invocation *in, QString *)
{
    in->command.readBack = p.isSet(QStringLiteral("read-back"));
    return true;
}

int RunWrite(Session &s, const Invocation &in)
{
    const QList<TypedWrite> &writes = in.writes;
    const HostOptions &o = *s.options;
    int exitCode = ExitOk;
    if (!StartLoop(s, &exitCode))
        return exitCode;
    Output out(o.format, o.multiStation);
    int failed = 0;
    QList<TypedWrite> written;
    QList<Tracked> reports;
    QList<bool> givenUp;  // of each write in written: given up, not confirmed
    bool interrupted = false;
    for (const TypedWrite &tw : writes) {
        const VarAddress &a = tw.raw.address;
        const Tracked t = WriteOne(s, tw);
        out.WriteResult(a.station, ItemName(tw.item), tw.shown, t);
        reports.append(t);
        if (t.outcome == Outcome::Interrupted) {
            interrupted = true;
            break;
        }
        // A write given up after it went out may have reached the PLC all the same (a PLC
        // that stalled and carried it out later): it is read back too.
        if (t.outcome == Outcome::Good || t.outcome == Outcome::GivenUp) {
            written.append(tw);
            givenUp.append(t.outcome == Outcome::GivenUp);
        }
        if (t.outcome != Outcome::Good)
            failed++;
    }
    if (LinkLostExit(s) == ExitLink)
        return ExitLink;
    if (interrupted)
        return ExitInterrupted;
    bool differs = false;
    bool readFailed = false;
    if (in.command.readBack) {
        QList<Item> back;
        for (const TypedWrite &w : written) {
            if (w.item.address.station != 0)  // a broadcast has no one to ask
                back.append(w.item);
        }
        const QList<Tracked> results = OnceRead(s, back);
        int j = 0;
        for (int k = 0; k < written.size(); ++k) {
            const TypedWrite &w = written.at(k);
            if (w.item.address.station == 0)
                continue;
            const VarAddress &a = w.item.address;
            const Tracked &t = results.at(j++);
            if (t.outcome != Outcome::Good) {
                out.ReadFailed(a.station, ItemName(w.item), t);
                readFailed = true;
                continue;
            }
            QStringList values;
            const bool match = ReadBackMatches(s, w, &values);
            out.ReadBack(a.station, ItemName(w.item), values, match, givenUp.at(k));
            // Of a given-up write the read-back only says what the PLC holds.
            differs = differs || (!match && !givenUp.at(k));
        }
        if (LinkLostExit(s) == ExitLink)
            return ExitLink;
        if (ReadExit(results) == ExitInterrupted)
            return ExitInterrupted;
    }
    if (failed > 0) {
        Console::Err(
            QStringLiteral("dvphost: %1 of %2 writes not done").arg(failed).arg(writes.size()));
        PrintHints(reports, failed < writes.size(), *s.options);
        return ExitWriteFailed;
    }
    if (readFailed) {
        Console::Err(QStringLiteral("dvphost: a read-back was not answered"));
        return ExitNoAnswer;
    }
    if (differs) {
        Console::Err(QStringLiteral("dvphost: a value read back differs from the one written"));
        return ExitReadBack;
    }
    return ExitOk;
}
