// The poll, read and write commands.
#ifndef DVPHOST_COMMANDS_H
#define DVPHOST_COMMANDS_H

#include "driver/driver_loader.h"
#include "driver/outcome.h"
#include "driver/request_loop.h"
#include "driver/request_tracker.h"
#include "driver/session.h"
#include "host_options.h"
#include "names/address_syntax.h"
#include "names/value_types.h"
#include "poll_controller.h"

#include <csignal>

struct FeedPiece;

// Parses the command's arguments: addresses or tag names for poll and read, ITEM=VALUE for
// write (tags from --tags first). Fills the station of every address (the default one when none
// is given). poll and read without arguments take every tag of the list.
bool ParseCommandArgs(const HostOptions &options, QList<Item> *items, QList<TypedWrite> *writes,
                      QString *error);

// Each starts the loop itself (after its own set-up, as the calling contract orders) and
// returns an exit code; the loop may still run when they return.
// The pieces of the commands that serve shares.
// Starts the loop; false with the exit code (the reason printed) when the link did not open.
bool StartLoop(Session &s, int *exitCode);
PollSettings PollSettingsOf(const Session &s);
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
// Fills the read list, hands the controller to the loop and starts it; on failure the loop is
// stopped and the controller taken back.
bool StartPolling(Session &s, PollController *controller, int *exitCode);
// Queues elements first..first+n-1 of a write as one job under the id; the driver's answer.
int32_t QueueWriteJob(Session &s, const TypedWrite &write, int32_t first, int32_t n, int32_t id);

int RunPoll(Session &s, const QList<Item> &items);
int RunRead(Session &s, const QList<Item> &items);
int RunWrite(Session &s, const QList<TypedWrite> &writes);

// Starts the request loop; false with *exitCode set (the reason told) when the link fails.
bool StartLoop(Session &s, int *exitCode);
// The poll controller's settings from the options.
PollSettings PollSettingsOf(const Session &s);
// Fills the read list, hands the controller to the loop and starts it; on failure the loop is
// stopped and the controller taken back.
bool StartPolling(Session &s, PollController *controller, int *exitCode);
// Queues elements first..first+n-1 of a write as one job under the id; the driver's answer.
int32_t QueueWriteJob(Session &s, const TypedWrite &write, int32_t first, int32_t n, int32_t id);

#endif
