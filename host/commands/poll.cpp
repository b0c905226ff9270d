#include "poll.h"

#include "console.h"
#include "exit_codes.h"
#include "names/display_text.h"
#include "poll_controller.h"
#include "poll_view.h"

#include <QCommandLineParser>
#include <QElapsedTimer>

void DeclarePollOptions(QCommandLineParser *p)
{
    auto alias = [](const char *shortName, const char *longName) {
        return QStringList() << QLatin1String(shortName) << QLatin1String(longName);
    };
    p->addOptions({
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
    });
}

bool ReadPollOptions(const QCommandLineParser &p, bool, Invocation *in, QString *message)
{
    // serve, bridge and gateway poll as poll does; read, write and scan run once.
    const bool polls = in->row->args == CommandArgs::Items && qstrcmp(in->row->name, "read") != 0;
    if (!polls) {
        for (const char *name : {"cycles", "interval", "offline-probe"}) {
            if (p.isSet(QLatin1String(name))) {
                *message = QStringLiteral("--%1 goes with poll, serve, bridge and gateway, not %2")
                               .arg(QLatin1String(name), QLatin1String(in->row->name));
                return false;
            }
        }
    }
    PollOptions &po = in->command.poll;
    if (!ReadIntOption(p, QStringLiteral("cycles"), 0, 1000000000, &po.cycles, message)
        || !ReadIntOption(p, QStringLiteral("interval"), 0, 3600000, &po.intervalMs, message))
        return false;
    if (p.isSet(QStringLiteral("offline-probe"))) {
        bool ok = false;
        const double s = p.value(QStringLiteral("offline-probe")).toDouble(&ok);
        if (!ok || s < 0 || s > 86400) {
            *message =
                QStringLiteral("--offline-probe %1: expected seconds 0..86400 (0: never offline)")
                    .arg(p.value(QStringLiteral("offline-probe")));
            return false;
        }
        po.offlineProbeMs = qint64(s * 1000 + 0.5);
    }
    return true;
}

namespace {

// "some values were never read: D100@7 (station 7)": the closing line.
QString NeverReadText(const PollReport &report, bool showStation)
{
    QStringList names;
    QList<int32_t> stations;
    for (const PolledValue &v : report.rows) {
        if (v.hasValue)
            continue;
        names << (showStation ? QStringLiteral("%1@%2").arg(v.name).arg(v.station) : v.name);
        if (!stations.contains(v.station))
            stations << v.station;
    }
    if (names.isEmpty())
        return QStringLiteral("some values were never read");
    const int kShown = 8;
    const int more = names.size() - kShown;
    if (more > 0)
        names = names.mid(0, kShown) << QStringLiteral("and %1 more").arg(more);
    QStringList which;
    for (const int32_t st : stations)
        which << QString::number(st);
    return QStringLiteral("some values were never read: %1 (station%2 %3)")
        .arg(TerminalText(names.join(QStringLiteral(", "))),
             stations.size() == 1 ? QString() : QStringLiteral("s"),
             which.join(QStringLiteral(", ")));
}

}  // namespace

int RunPoll(Session &s, const Invocation &in)
{
    const HostOptions &o = *s.options;
    const PollOptions &po = in.command.poll;
    const QList<Item> &items = in.items;
    int blocks = 0;
    for (const Item &item : items)
        blocks += BlocksOf(item.address, o.perRequest);
    const bool live = o.format == Format::Table && Console::StdoutIsTerminal();
    PollSettings settings = PollSettingsOf(s, po);
    // A live table shows the newest cycle; lines and a printed table show every one, and
    // polling waits for a reader that is slow.
    settings.newestOnly = live;
    PollController controller(*s.api, s.loop, items, o.wordOrder, settings);
    int exitCode = ExitOk;
    if (!StartPolling(s, &controller, &exitCode))
        return exitCode;

    PollView view(o.format, o.multiStation, live);
    view.Header();
    QElapsedTimer clock;
    clock.start();
    // The table shows up within one response timeout even when nothing answers, every row "no
    // reply yet"; on a terminal sooner, while a printed table waits for its first cycle longer.
    const qint64 firstTableMs =
        live ? qMin(o.link.responseTimeoutMs, 250) : o.link.responseTimeoutMs;
    const qint64 cycleBoundMs = qint64(blocks + 1) * JobBoundMs(o) + 2000 + po.intervalMs;
    qint64 lastCycleMs = 0;
    qint64 reported = 0;
    bool interrupted = false;
    while (po.cycles == 0 || reported < po.cycles) {
        if (*s.interrupted) {
            interrupted = true;
            break;
        }
        if (Console::OutputClosed() || s.loop->LinkLost(nullptr))
            break;
        // Woken by a report, Ctrl-C or the loop's end; else when the live table's next redraw,
        // the first table or the cycle bound is due.
        qint64 waitMs = live ? 100 : 1000;
        if (!view.Shown() && reported == 0)
            waitMs = qMin(waitMs, qMax<qint64>(1, firstTableMs - clock.elapsed()));
        waitMs = qMin(waitMs, qMax<qint64>(1, cycleBoundMs - (clock.elapsed() - lastCycleMs) + 1));
        PollReport report;
        if (controller.Next(int(waitMs), &report)) {
            reported = report.cycle;
            lastCycleMs = clock.elapsed();
            view.Offer(report);
        } else if (clock.elapsed() - lastCycleMs > cycleBoundMs) {
            Console::Err(
                QStringLiteral("dvphost: no read cycle completed within %1 ms").arg(cycleBoundMs));
            exitCode = ExitNoAnswer;
            break;
        } else if (o.format == Format::Table || o.format == Format::Text) {
            // Until the first cycle completes, a live table follows the values as they are read
            // (a dead station's retries hold the cycle for seconds); a printed one shows once.
            if ((live || !view.Shown()) && reported == 0 && clock.elapsed() >= firstTableMs)
                view.Offer(controller.Snapshot());
        }
        view.Flush(false);
    }
    view.Flush(true);
    // The controller is ours: the loop must not report to it once this returns.
    s.loop->Stop();
    s.loop->RemoveListener(&controller);
    s.cycles = controller.Completed();
    s.heldBackMs = controller.HeldBackMs();
    if (LinkLostExit(s) == ExitLink)
        return ExitLink;
    // A closed output is the reader's way to say it has seen enough.
    if (Console::OutputClosed())
        return exitCode;
    if (exitCode == ExitOk && (controller.AnyGivenUp() || controller.NeverAnswered())) {
        const QStringList failures = controller.Failures();
        // Named: Ctrl-C may come before a silent station's read was given up, and then no
        // failure line names them.
        Console::Err(QStringLiteral("dvphost: %1")
                         .arg(controller.NeverAnswered()
                                  ? NeverReadText(controller.Snapshot(), o.multiStation)
                                  : QStringLiteral("the PLC did not answer some reads")));
        for (const QString &f : failures)
            Console::Err(QStringLiteral("dvphost: %1").arg(f));
        if (controller.NothingAnswered())
            Console::Err(SilenceHint(o));
        exitCode = ExitNoAnswer;
    }
    if (exitCode == ExitOk && interrupted)
        exitCode = ExitInterrupted;
    return exitCode;
}
