// What every command that drives the line shares: the loaded driver, the options, the loop
// and the tracker of its requests.
#ifndef DVPHOST_SESSION_H
#define DVPHOST_SESSION_H

#include "driver_loader.h"
#include "host_options.h"
#include "request_loop.h"
#include "request_tracker.h"

#include <csignal>

struct Session {
    const DriverApi *api = nullptr;
    ComInfo *comInfo = nullptr;
    const HostOptions *options = nullptr;
    RequestLoop *loop = nullptr;
    RequestTracker *tracker = nullptr;
    const volatile sig_atomic_t *interrupted = nullptr;
    const volatile sig_atomic_t *reloads = nullptr;  // SIGHUPs so far (run only; else null)
    qint64 cycles = -1;      // set by poll
    qint64 heldBackMs = -1;  // how long polling waited for its reader to take reports
};

// Longest one job can take on the wire, every retry included.
qint64 JobBoundMs(const HostOptions &options);

#endif
