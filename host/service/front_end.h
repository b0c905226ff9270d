// A front-end of the line (the console, the MQTT bridge, the Modbus TCP server): an object that
// reads the one poll loop's values and hands it writes, driven from one main loop with the
// others. serve, bridge and gateway are that loop with one front-end; run with several.
#ifndef DVPHOST_SERVICE_FRONT_END_H
#define DVPHOST_SERVICE_FRONT_END_H

#include "commands/command_steps.h"

#include <functional>
#include <memory>

class ListenerSet;
class TraceRelay;
class Wakeup;
struct FrontEndContext;

class FrontEnd {
public:
    virtual ~FrontEnd() = default;
    // Before polling starts: listen, connect. False with *exitCode set, the reason told.
    virtual bool Open(int *exitCode) = 0;
    // Once polling runs: its ready lines, its threads. False as Open.
    virtual bool Start(int *exitCode)
    {
        Q_UNUSED(exitCode);
        return true;
    }
    // Whether it wants a turn for every cycle as it completes (the bridge, which publishes each
    // change at once), rather than the main loop's pace (the console pushes a page per turn).
    // A run turns per cycle only when all its front-ends want it.
    virtual bool TurnPerCycle() const { return false; }
    // One turn of the main loop with the reports completed since the last turn (every
    // front-end gets each report).
    virtual void Turn(const QList<PollReport> &reports, qint64 nowMs) = 0;
    // False once it ends the run (its broker refused it, the line lost too long); *exitCode
    // then says why.
    virtual bool Running(int *exitCode)
    {
        Q_UNUSED(exitCode);
        return true;
    }
    // A reload (SIGHUP) whose file leaves this front-end's section as it was: it goes on with
    // the next set's controller and items, keeping its listener, its connections and its
    // session; its writes under way are answered as they end. What it published of items no
    // longer there is taken back. Called once the next controller is in place, before the old
    // one goes. False (the reason told) when it cannot take them: the run then ends.
    virtual bool Retarget(const FrontEndContext &next)
    {
        Q_UNUSED(next);
        return true;
    }
    // A reload that replaces this front-end (its section changed, or went) by one for these
    // items: what it published of items no longer there is taken back (an MQTT retained
    // value). Stopping and Close follow.
    virtual void Reloading(const QList<Item> &next) { Q_UNUSED(next); }
    // The run ends, the loop still runs: writes under way finish and are answered.
    virtual void Stopping() {}
    // The loop has stopped (or, on a reload, runs on for the next front-ends): the last answers
    // leave, the connections close.
    virtual void Close() = 0;
};

// What a front-end is built with: the line and its one poll controller, the items polled, and
// the wake-up that starts a turn of the main loop at once (for a front-end's own events).
struct FrontEndContext {
    Session *session = nullptr;
    PollController *controller = nullptr;
    const QList<Item> *items = nullptr;
    const Wakeup *wake = nullptr;
    ListenerSet *listeners = nullptr;  // for a listener of the front-end's own
    TraceRelay *trace = nullptr;       // the trace lines, for a front-end that shows them
};

using FrontEndMaker = std::function<std::unique_ptr<FrontEnd>(const FrontEndContext &)>;

// How a run of front-ends ended.
struct FrontEndsEnd {
    int exitCode = 0;          // of the step that failed, or of the front-end that ended it
    bool interrupted = false;  // SIGINT or SIGTERM
    bool linkLost = false;
    bool failedToStart = false;
};

// One front-end of a run: which section of the file it comes from, and that section as read
// (a reload keeps the running front-end when both are the same).
struct FrontEndEntry {
    QString section;
    QString settings;
    FrontEndMaker make;
};

// What a run is made of; a reload brings the next one.
struct FrontEndSet {
    QList<Item> items;
    PollSettings settings;
    QList<FrontEndEntry> makers;
};
// Reads the next set on SIGHUP; false (the reason told) keeps the running one.
using Reload = std::function<bool(FrontEndSet *next)>;

// Polls the items with one controller, builds and opens every front-end, drives them from one
// main loop until a signal, the link's loss or a front-end ends it, and closes them. Each
// front-end's writes go through the one driver: out once each, in the order they came. With a
// reload, each SIGHUP (Session::reloads) replaces the controller by the next set's without
// closing the line (the values of the items both sets poll stay): the front-ends whose entry
// is the same go on with it, the others are closed, and the next set's new ones opened.
FrontEndsEnd RunFrontEnds(Session &s, const FrontEndSet &set, const Reload &reload = nullptr);
// serve, bridge, gateway: the command's items polled as poll does, for the one front-end.
FrontEndsEnd RunOneFrontEnd(Session &s, const Invocation &in, const FrontEndMaker &maker);
// serve's and gateway's exit code: the failed step's, ExitLink (the loss told) once the link is
// lost, ExitInterrupted after a signal, else ExitOk.
int CommandExit(Session &s, const FrontEndsEnd &end);

// The maker of a front-end of type T built from its command's options.
template <class T, class Options>
FrontEndMaker MakerOf(const Options &options)
{
    return [options](const FrontEndContext &c) -> std::unique_ptr<FrontEnd> {
        return std::unique_ptr<FrontEnd>(new T(c, options));
    };
}

#endif
