// The link the settings name: a TCP serial device server, or a serial port.
#ifndef DVPHOST_LINK_FACTORY_H
#define DVPHOST_LINK_FACTORY_H

#include "link.h"

#include <memory>

std::unique_ptr<Link> CreateLink(const LinkSettings &settings);

#endif
