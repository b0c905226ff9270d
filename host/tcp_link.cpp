/*
 * Runs the link over a TCP socket that it owns; Open can be called again to reconnect, and blocks
 * until connected or timed out.
 */
#include "tcp_link.h"

#include <QTcpSocket>

TcpLink::TcpLink(const LinkSettings &s) : Link(s), socket(new QTcpSocket) {}

TcpLink::~TcpLink() { delete socket; }

QIODevice *TcpLink::Device() const { return socket; }

bool TcpLink::Healthy() const { return socket->state() == QAbstractSocket::ConnectedState; }

bool TcpLink::Open(QString *error)
{
    // Drops any earlier connection, since connectToHost needs an unconnected socket.
    socket->abort();
    socket->connectToHost(settings.tcpHost, settings.tcpPort);
    if (!socket->waitForConnected(settings.connectTimeoutMs)) {
        *error = QStringLiteral("cannot connect to %1:%2: %3")
                     .arg(settings.tcpHost)
                     .arg(settings.tcpPort)
                     .arg(socket->errorString());
        socket->abort();
        return false;
    }
    // Small frames go out at once instead of waiting to be merged.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return true;
}
