// The steps the commands that drive the line are made of: their arguments read into items and
// writes, the loop started, one-shot reads and writes queued and waited for, polling started,
// a lost link told, the failures' hints.
#ifndef DVPHOST_COMMAND_STEPS_H
#define DVPHOST_COMMAND_STEPS_H

#include "driver/driver_loader.h"
#include "driver/outcome.h"
#include "driver/request_loop.h"
#include "driver/request_tracker.h"
#include "driver/session.h"
#include "host_options.h"
#include "invocation.h"
#include "names/address_syntax.h"
#include "names/value_types.h"
#include "poll_controller.h"

#include <csignal>

struct FeedPiece;

// Reads the command's arguments into in->items or in->writes: addresses or tag names, or
// ITEM=VALUE for write (tags from --tags first). Fills the station of every address (the
// default one when none is given). Items without arguments are every tag of the list.
bool ParseCommandArgs(Invocation *in, QString *error);

// Starts the request loop; false with *exitCode set (the reason told) when the link fails.
bool StartLoop(Session &s, int *exitCode);
// The poll controller's settings from the options.
PollSettings PollSettingsOf(const Session &s, const PollOptions &poll);
// Fills the read list, hands the controller to the loop and starts it; on failure the loop is
// stopped and the controller taken back. after: a listener that hears of each reply once the
// controller has taken it in (or null).
bool StartPolling(Session &s, PollController *controller, int *exitCode,
                  LoopListener *after = nullptr);
// ExitLink, the reason printed, once the link is lost; ExitOk while it holds.
int LinkLostExit(Session &s);

// The address's elements as the driver's local copy holds them.
QList<int64_t> Elements(const Session &s, const VarAddress &a);
// Queues one-shot reads for the items and waits until each has an outcome.
QList<Tracked> OnceRead(Session &s, const QList<Item> &items);
// After a good one-shot read of w's item: its values in the written type, and whether they
// are the ones written.
bool ReadBackMatches(const Session &s, const TypedWrite &w, QStringList *values);
// Queues one write (in as many jobs as it needs) and waits until it has an outcome.
Tracked WriteOne(Session &s, const TypedWrite &tw);
// The pieces of one write, one driver job each, for FeedAndWait (job_feeder.h) under the group.
QList<FeedPiece> WritePieces(Session &s, const TypedWrite &tw, int group);
// Queues elements first..first+n-1 of a write as one job under the id; the driver's answer.
int32_t QueueWriteJob(Session &s, const TypedWrite &write, int32_t first, int32_t n, int32_t id);

// Read blocks a variable becomes at most: its pieces, plus one for a seam it crosses.
int BlocksOf(const VarAddress &a, int perRequest);
// ExitInterrupted, else ExitNoAnswer when a read did not end well, else ExitOk.
int ReadExit(const QList<Tracked> &results);
// The hints of the failures, each once; silence from every station asked is the line itself.
void PrintHints(const QList<Tracked> &results, bool anyGood, const HostOptions &o);
// The line said when no station answered at all: on a serial line a PLC set to the other
// framing stays silent; a Modbus TCP device is silent for other reasons (its unit id, its
// server switched off, a firewall).
QString SilenceHint(const HostOptions &o);

#endif
