// run's [metrics]: the /metrics endpoint as a front-end of the run, so that a reload starts,
// moves or stops it as its section says.
#ifndef DVPHOST_SERVICE_METRICS_FRONT_END_H
#define DVPHOST_SERVICE_METRICS_FRONT_END_H

#include "front_end.h"

// The endpoint listening on host:port.
FrontEndMaker MetricsMaker(const QString &host, quint16 port);

#endif
