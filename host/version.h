// dvphost --version: the project's version and that of the driver it would load.
#ifndef DVPHOST_VERSION_H
#define DVPHOST_VERSION_H

#include <QString>

// "dvphost 0.1.0" and a line naming the driver's file and version (from its versioned file
// name, libdvpdriver.so.0.1.0), or why none was found.
QString VersionText(const QString &driverPath);

#endif
