// dvphost's choices handed to the driver through SetDriverOption: framing, read plan, and the
// character time and turnaround the time plan weighs.
#ifndef DVPHOST_DRIVER_OPTIONS_H
#define DVPHOST_DRIVER_OPTIONS_H

#include "driver_loader.h"
#include "host_options.h"

// False with a one-line reason when the driver cannot do what was asked (a driver without
// SetDriverOption takes no --rtu and no --plan time; the time plan by default is then skipped).
bool ApplyDriverOptions(const DriverApi &api, const HostOptions &options, QString *error);

#endif
