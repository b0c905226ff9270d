// Where a server of dvphost listens (the console's --http, the gateway's --listen).
#ifndef DVPHOST_LISTEN_ADDRESS_H
#define DVPHOST_LISTEN_ADDRESS_H

#include <QHostAddress>
#include <QString>

// ADDRESS:PORT, the address bracketed or not when it is IPv6 ([::1]:502, ::1:502); port 0 lets
// the system choose. False when no address or no port 0..65535 is there.
bool SplitListen(const QString &text, QString *host, quint16 *port);
// The address to bind: an IP address, or localhost.
bool ListenAddress(const QString &host, QHostAddress *out);

#endif
