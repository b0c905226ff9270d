// What a DVP serves in one request: 100 registers, 255 bits. dvphost refuses a --per-request
// beyond that at the door, unless --force says the device takes more.
#ifndef DVPHOST_REQUEST_LIMITS_H
#define DVPHOST_REQUEST_LIMITS_H

#include "host_options.h"
#include "names/address_syntax.h"

#include <QList>
#include <QString>

const int kDvpMaxRegisters = 100;
const int kDvpMaxBits = 255;

// False with the reason when the options ask for more per request than a DVP answers.
bool CheckRequestLimits(const HostOptions &options, const QList<VarAddress> &reads, QString *error);

#endif
