/*
 * Connects a TCP socket to the configured host and port and offers its descriptor while the
 * connection stands. Open waits in a local event loop and then judges the outcome by the socket's
 * state, not by which signal ended the wait.
 */
#include "tcp_link.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

TcpLink::TcpLink(const LinkSettings &s) : Link(s), socket(new QTcpSocket)
{
    // On a TCP socket a read of zero bytes means that the peer has closed its side.
    zeroReadEnds = true;
}

TcpLink::~TcpLink()
{
    delete socket;
}

int TcpLink::Fd() const
{
    return socket->state() == QAbstractSocket::ConnectedState ? int(socket->socketDescriptor())
                                                              : -1;
}

QString TcpLink::FailureText() const
{
    if (peerClosed)
        return QStringLiteral("link closed by the peer");
    return ioError.isEmpty() ? socket->errorString() : ioError;
}

bool TcpLink::Open(QString *error)
{
    socket->abort();
    // Connected through an event loop of our own rather than waitForConnected, which cannot
    // be cut short: it ends on the connection, its failure, the timeout or a stop, whichever
    // comes first, with nothing to look at in between.
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(socket, &QTcpSocket::connected, &loop, &QEventLoop::quit);
    QObject::connect(socket, &QAbstractSocket::errorOccurred, &loop, &QEventLoop::quit);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    std::unique_ptr<QSocketNotifier> stop;
    if (StopFd() >= 0) {
        stop.reset(new QSocketNotifier(StopFd(), QSocketNotifier::Read));
        QObject::connect(stop.get(), &QSocketNotifier::activated, &loop, &QEventLoop::quit);
    }
    deadline.start(qMax(settings.connectTimeoutMs, 0));
    socket->connectToHost(settings.tcpHost, settings.tcpPort);
    // The attempt may already be over here; its quit would have come before exec, and the loop
    // would then run until the deadline.
    if (socket->state() != QAbstractSocket::ConnectedState
        && socket->state() != QAbstractSocket::UnconnectedState && !Aborted())
        loop.exec();
    deadline.stop();
    stop.reset();
    QObject::disconnect(socket, nullptr, &loop, nullptr);
    if (socket->state() != QAbstractSocket::ConnectedState) {
        // A stop is asked about first, because neither it nor the deadline sets a socket error; an
        // error still unknown is taken as the timeout.
        const QString why =
            Aborted() ? QStringLiteral("interrupted")
            : socket->error() == QAbstractSocket::UnknownSocketError
                ? QStringLiteral("no answer within %1 ms").arg(settings.connectTimeoutMs)
                : socket->errorString();
        *error = QStringLiteral("cannot connect to %1:%2: %3")
                     .arg(settings.tcpHost)
                     .arg(settings.tcpPort)
                     .arg(why);
        // Ends an attempt still under way, after its error text has been read.
        socket->abort();
        return false;
    }
    // Small requests go out at once instead of waiting to be merged with later bytes.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    ResetFailure();
    return true;
}
