#include "front_end.h"

#include "console.h"
#include "exit_codes.h"
#include "listener_set.h"
#include "wire/wakeup.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>

namespace {

// A turn of the main loop comes when something happened: a cycle's report, a front-end's own
// event (a broker's message), Ctrl-C. Turns are at least kTurnMs apart all the same (unless
// every front-end wants a turn per cycle), so that a fast line does not push a page per cycle.
// With nothing happening a turn every kIdleTurnMs looks at what wakes nothing (SIGHUP, the
// link, a front-end's timed work), rather than a turn every kTurnMs for nothing.
const int kTurnMs = 20;
const int kIdleTurnMs = 100;

// One set's controller and front-ends, as the main loop drives them.
class Attached {
public:
    Attached(Session &session, const FrontEndSet &s, ListenerSet &l, TraceRelay &t, const Wakeup &w)
        : session(session), set(s), listeners(l),
          controller(*session.api, session.loop, set.items, session.options->wordOrder,
                     set.settings)
    {
        context.session = &session;
        context.controller = &controller;
        context.items = &set.items;
        context.wake = &w;
        context.listeners = &listeners;
        context.trace = &t;
        ends.resize(size_t(set.makers.size()));
    }

    // Builds and opens the front-ends not there yet (a reload's kept ones are); on failure
    // those it opened are closed again. Before the controller reaches the loop.
    bool Open(int *exitCode)
    {
        std::vector<size_t> opened;
        for (size_t i = 0; i < ends.size(); ++i) {
            if (ends[i])
                continue;
            ends[i] = set.makers.at(int(i)).make(context);
            if (!ends[i]->Open(exitCode)) {
                ends[i].reset();
                for (size_t j : opened) {
                    ends[j]->Close();
                    ends[j].reset();
                }
                return false;
            }
            opened.push_back(i);
            fresh.push_back(i);
        }
        bool perCycle = !ends.empty();
        for (const auto &f : ends)
            perCycle = perCycle && f->TurnPerCycle();
        turnPerCycle = perCycle;
        controller.SetWakeup(context.wake);
        return true;
    }

    // Starts those Open built.
    bool Start(int *exitCode)
    {
        for (size_t i : fresh) {
            if (!ends[i]->Start(exitCode))
                return false;
        }
        fresh.clear();
        return true;
    }

    void Turn(const QList<PollReport> &reports, qint64 nowMs)
    {
        for (auto &f : ends)
            f->Turn(reports, nowMs);
    }

    bool Running(int *exitCode)
    {
        for (auto &f : ends) {
            if (!f->Running(exitCode))
                return false;
        }
        return true;
    }

    void Stopping()
    {
        for (auto &f : ends) {
            if (f)
                f->Stopping();
        }
    }

    void CloseAll()
    {
        for (auto &f : ends) {
            if (f)
                f->Close();
        }
        ends.clear();
    }

    Session &session;
    const FrontEndSet set;
    ListenerSet &listeners;
    PollController controller;
    FrontEndContext context;
    std::vector<std::unique_ptr<FrontEnd>> ends;  // per entry of the set; empty until opened
    std::vector<size_t> fresh;                     // opened, not started yet
    bool turnPerCycle = false;
    // The controller's completed cycles when the main loop last looked for reports: a report
    // comes only with a cycle, and looking for none costs a wait on the controller.
    qint64 completedSeen = -1;
};

// The running entry the next set's entry i keeps (the same section, read the same), or -1.
int KeptFrom(const FrontEndSet &running, const FrontEndSet &next, int i)
{
    const FrontEndEntry &e = next.makers.at(i);
    for (int j = 0; j < running.makers.size(); ++j) {
        const FrontEndEntry &r = running.makers.at(j);
        if (r.section == e.section && r.settings == e.settings && !e.section.isEmpty())
            return j;
    }
    return -1;
}

// One line of what a reload does with each front-end.
void SayWhatGoesOn(const FrontEndSet &running, const FrontEndSet &next, const std::vector<bool> &kept)
{
    QStringList goOn, restart, start, stop;
    QStringList before;
    for (int j = 0; j < running.makers.size(); ++j) {
        const QString &name = running.makers.at(j).section;
        before << name;
        if (kept[size_t(j)])
            goOn << name;
    }
    QStringList after;
    for (const FrontEndEntry &e : next.makers) {
        after << e.section;
        if (!goOn.contains(e.section))
            (before.contains(e.section) ? restart : start) << e.section;
    }
    for (const QString &name : before) {
        if (!after.contains(name))
            stop << name;
    }
    QStringList parts;
    const QString comma = QStringLiteral(", ");
    if (!goOn.isEmpty())
        parts << QStringLiteral("kept as they run: %1").arg(goOn.join(comma));
    if (!restart.isEmpty())
        parts << QStringLiteral("restarted (their section changed): %1").arg(restart.join(comma));
    if (!start.isEmpty())
        parts << QStringLiteral("started: %1").arg(start.join(comma));
    if (!stop.isEmpty())
        parts << QStringLiteral("stopped: %1").arg(stop.join(comma));
    if (!parts.isEmpty())
        Console::Err(QStringLiteral("dvphost: SIGHUP: %1").arg(parts.join(QStringLiteral("; "))));
}

// SIGHUP: the next set read, then put in place of the running one on the running line. The
// front-ends whose section changed or went end first: their writes under way end and are
// answered, and they close. Those whose section stayed go on, on the next controller, with
// their connections; the next set's new ones open. False with *exitCode when one cannot (the
// run then ends: it would not serve what its file asks).
bool Replace(Session &s, std::unique_ptr<Attached> *running, const FrontEndSet &next,
             ListenerSet &listeners, TraceRelay &trace, const Wakeup &wake, int *exitCode)
{
    Attached &old = **running;
    std::unique_ptr<Attached> fresh(new Attached(s, next, listeners, trace, wake));
    std::vector<bool> kept(old.ends.size(), false);
    for (int i = 0; i < next.makers.size(); ++i) {
        const int j = KeptFrom(old.set, next, i);
        if (j >= 0 && !kept[size_t(j)] && old.ends[size_t(j)]) {
            kept[size_t(j)] = true;
            fresh->ends[size_t(i)] = std::move(old.ends[size_t(j)]);
        }
    }
    SayWhatGoesOn(old.set, next, kept);
    for (auto &f : old.ends) {
        if (f)
            f->Reloading(next.items);
    }
    old.Stopping();
    old.CloseAll();
    fresh->controller.CarryOver(old.controller);
    if (!fresh->Open(exitCode)) {
        fresh->Stopping();
        fresh->CloseAll();
        listeners.Remove(&old.controller);
        running->reset();
        return false;
    }
    // The next controller takes the old one's place among the listeners: before the
    // front-ends' own, which look at what it took in.
    const int at = listeners.Remove(&old.controller);
    fresh->controller.Begin();
    listeners.Add(&fresh->controller, at);
    bool retargeted = true;
    for (size_t i = 0; i < fresh->ends.size(); ++i) {
        const bool opened = std::find(fresh->fresh.begin(), fresh->fresh.end(), i)
                            != fresh->fresh.end();
        if (!opened && !fresh->ends[i]->Retarget(fresh->context)) {
            *exitCode = ExitLink;
            retargeted = false;
        }
    }
    running->reset();
    // The old controller may have held the line for its interval or its taker.
    s.loop->HoldUntil(s.loop->NowNs());
    s.loop->Wake();
    if (!retargeted || !fresh->Start(exitCode)) {
        fresh->Stopping();
        fresh->CloseAll();
        listeners.Remove(&fresh->controller);
        return false;
    }
    *running = std::move(fresh);
    return true;
}

}  // namespace

FrontEndsEnd RunFrontEnds(Session &s, const FrontEndSet &set, const Reload &reload)
{
    FrontEndsEnd end;
    Wakeup wake;
    ListenerSet listeners;
    TraceRelay trace;
    std::unique_ptr<Attached> running(new Attached(s, set, listeners, trace, wake));
    if (!running->Open(&end.exitCode)) {
        end.failedToStart = true;
        return end;
    }
    // Formatted only for a front-end that shows them.
    if (trace.Wanted())
        s.loop->SetTraceSink([&trace](const QString &line) { trace.Line(line); },
                             [&trace] { return trace.Flowing(); });
    running->controller.Begin();
    listeners.Add(&running->controller);
    s.loop->AddListener(&listeners);
    s.loop->SetSingleTryKind(KindProbe);
    auto closeAll = [&] {
        if (running) {
            running->Stopping();
            s.loop->Stop();
            running->CloseAll();
            s.heldBackMs = running->controller.HeldBackMs();
        } else {
            s.loop->Stop();
        }
        s.loop->RemoveListener(&listeners);
    };
    if (!StartLoop(s, &end.exitCode) || !running->Start(&end.exitCode)) {
        closeAll();
        end.failedToStart = true;
        return end;
    }

    QEventLoop events;
    qint64 reported = 0;
    sig_atomic_t reloadsSeen = s.reloads ? *s.reloads : 0;
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer sinceTurn;
    sinceTurn.start();
    QTimer idle;
    // Not early: a line polled every kIdleTurnMs brings its own turn just then.
    idle.setTimerType(Qt::PreciseTimer);
    QTimer pace;
    pace.setSingleShot(true);
    QSocketNotifier woken(wake.Fd(), QSocketNotifier::Read);
    // idleTurn: one that nothing woke; it holds back the next turn only if it found reports.
    auto turn = [&](bool idleTurn) {
        if (!idleTurn)
            sinceTurn.restart();
        idle.start(kIdleTurnMs);
        pace.stop();
        if (*s.interrupted) {
            end.interrupted = true;
            events.quit();
            return;
        }
        if (reload && s.reloads && *s.reloads != reloadsSeen) {
            reloadsSeen = *s.reloads;
            FrontEndSet next;
            if (reload(&next)
                && !Replace(s, &running, next, listeners, trace, wake, &end.exitCode)) {
                Console::Err(QStringLiteral("dvphost: the reloaded front-ends could not start; "
                                            "the run ends"));
                events.quit();
                return;
            }
        }
        // Cleared before looking: whatever comes from here on wakes the next turn.
        wake.Clear();
        QList<PollReport> reports;
        const qint64 completed = running->controller.Completed();
        if (completed != running->completedSeen) {
            running->completedSeen = completed;
            // Up to that cycle's report, the newest: asking past it would wait for nothing.
            PollReport report;
            while (running->controller.Next(0, &report)) {
                reported = report.cycle;
                reports.append(report);
                if (report.cycle >= completed)
                    break;
            }
        }
        if (idleTurn && !reports.isEmpty())
            sinceTurn.restart();
        running->Turn(reports, clock.elapsed());
        if (!running->Running(&end.exitCode))
            events.quit();
    };
    QObject::connect(&idle, &QTimer::timeout, [&] { turn(true); });
    QObject::connect(&pace, &QTimer::timeout, [&] { turn(false); });
    QObject::connect(&woken, &QSocketNotifier::activated, [&] {
        const qint64 leftMs = kTurnMs - sinceTurn.elapsed();
        if (!running || running->turnPerCycle || leftMs <= 0) {
            turn(false);
            return;
        }
        // Taken here, looked at by the paced turn. Cleared rather than the notifier switched
        // off and on: each switch wakes the event loop once more.
        wake.Clear();
        if (!pace.isActive())
            pace.start(int(leftMs));
    });
    idle.start(kIdleTurnMs);
    events.exec();
    idle.stop();
    pace.stop();
    woken.setEnabled(false);
    closeAll();
    // The relay ends with this run; the loop has stopped and traces nothing more.
    s.loop->SetTraceSink(nullptr);
    s.cycles = reported;
    end.linkLost = s.loop->LinkLost(nullptr);
    return end;
}

FrontEndsEnd RunOneFrontEnd(Session &s, const Invocation &in, const FrontEndMaker &maker)
{
    FrontEndSet set;
    set.items = in.items;
    set.settings = PollSettingsOf(s, in.command.poll);
    set.makers << FrontEndEntry{QString(), QString(), maker};
    return RunFrontEnds(s, set);
}

int CommandExit(Session &s, const FrontEndsEnd &end)
{
    if (end.failedToStart)
        return end.exitCode;
    if (LinkLostExit(s) == ExitLink)
        return ExitLink;
    return end.interrupted ? ExitInterrupted : ExitOk;
}
