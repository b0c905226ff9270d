/*
 * Cuts a listen text into host and port, and turns the host into an address to bind. No name but
 * localhost is looked up.
 */
#include "listen_address.h"

bool SplitListen(const QString &text, QString *host, quint16 *port)
{
    // The last colon splits, so ::1:502 gives ::1 and 502.
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    const int n = colon > 0 ? text.mid(colon + 1).toInt(&ok) : -1;
    QString h = text.left(colon);
    if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']')))
        h = h.mid(1, h.size() - 2);
    // Both outputs stay untouched on failure.
    if (!ok || n < 0 || n > 65535 || h.isEmpty())
        return false;
    *host = h;
    *port = quint16(n);
    return true;
}

bool ListenAddress(const QString &host, QHostAddress *out)
{
    if (host == QLatin1String("localhost")) {
        *out = QHostAddress(QHostAddress::LocalHost);
        return true;
    }
    return out->setAddress(host);
}
