#include "front_end.h"

#include "wire/wakeup.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

namespace {

// How often the main loop takes the cycles' reports and looks at the signals and the link. The
// reports are taken at this pace, not per cycle, so that a fast line does not push a page per
// cycle; a front-end's own events (a broker's message) wake a turn at once.
const int kTurnMs = 20;

}  // namespace

FrontEndsEnd RunFrontEnds(Session &s, const QList<Item> &items, const PollSettings &settings,
                          const QList<FrontEndMaker> &makers)
{
    FrontEndsEnd end;
    Wakeup wake;
    PollController controller(*s.api, s.loop, items, s.options->wordOrder, settings);
    FrontEndContext context;
    context.session = &s;
    context.controller = &controller;
    context.items = &items;
    context.wake = &wake;
    std::vector<std::unique_ptr<FrontEnd>> ends;
    for (const FrontEndMaker &make : makers) {
        ends.push_back(make(context));
        if (!ends.back()->Open(&end.exitCode)) {
            ends.pop_back();
            for (auto it = ends.rbegin(); it != ends.rend(); ++it)
                (*it)->Close();
            end.failedToStart = true;
            return end;
        }
    }
    // Every front-end closes on the way out, whichever step ended the run.
    auto closeAll = [&] {
        for (auto &f : ends)
            f->Stopping();
        s.loop->Stop();
        for (auto &f : ends)
            f->Close();
        s.loop->RemoveListener(&controller);
        s.heldBackMs = controller.HeldBackMs();
    };
    if (!StartPolling(s, &controller, &end.exitCode)) {
        for (auto &f : ends)
            f->Close();
        end.failedToStart = true;
        return end;
    }
    for (auto &f : ends) {
        if (!f->Start(&end.exitCode)) {
            closeAll();
            end.failedToStart = true;
            return end;
        }
    }

    QEventLoop events;
    qint64 reported = 0;
    QElapsedTimer clock;
    clock.start();
    auto turn = [&] {
        if (*s.interrupted) {
            end.interrupted = true;
            events.quit();
            return;
        }
        // Cleared before looking: whatever comes from here on wakes the next turn.
        wake.Clear();
        QList<PollReport> reports;
        PollReport report;
        while (controller.Next(0, &report)) {
            reported = report.cycle;
            reports.append(report);
        }
        const qint64 now = clock.elapsed();
        for (auto &f : ends)
            f->Turn(reports, now);
        for (auto &f : ends) {
            if (!f->Running(&end.exitCode)) {
                events.quit();
                return;
            }
        }
    };
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, turn);
    QSocketNotifier woken(wake.Fd(), QSocketNotifier::Read);
    QObject::connect(&woken, &QSocketNotifier::activated, turn);
    timer.start(kTurnMs);
    events.exec();
    timer.stop();
    woken.setEnabled(false);
    closeAll();
    s.cycles = reported;
    end.linkLost = s.loop->LinkLost(nullptr);
    return end;
}
