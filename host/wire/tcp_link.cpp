#include "tcp_link.h"

#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>

TcpLink::TcpLink(const LinkSettings &s) : Link(s), socket(new QTcpSocket)
{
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
    // be cut short: a stop request must end the wait at once.
    QEventLoop loop;
    QTimer tick;
    QElapsedTimer waited;
    waited.start();
    QObject::connect(socket, &QTcpSocket::connected, &loop, &QEventLoop::quit);
    QObject::connect(socket, &QAbstractSocket::errorOccurred, &loop, &QEventLoop::quit);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&]() {
        if (Aborted() || waited.elapsed() >= settings.connectTimeoutMs)
            loop.quit();
    });
    tick.start(20);
    socket->connectToHost(settings.tcpHost, settings.tcpPort);
    if (socket->state() != QAbstractSocket::ConnectedState
        && socket->state() != QAbstractSocket::UnconnectedState)
        loop.exec();
    tick.stop();
    QObject::disconnect(socket, nullptr, &loop, nullptr);
    if (socket->state() != QAbstractSocket::ConnectedState) {
        const QString why =
            Aborted() ? QStringLiteral("interrupted")
            : socket->error() == QAbstractSocket::UnknownSocketError
                ? QStringLiteral("no answer within %1 ms").arg(settings.connectTimeoutMs)
                : socket->errorString();
        *error = QStringLiteral("cannot connect to %1:%2: %3")
                     .arg(settings.tcpHost)
                     .arg(settings.tcpPort)
                     .arg(why);
        socket->abort();
        return false;
    }
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    ResetFailure();
    return true;
}
