#include "serial_link.h"

#include <QFileInfo>
#include <QSerialPort>

bool IsPseudoTerminal(const QString &port)
{
    return QFileInfo(port).canonicalFilePath().startsWith(QLatin1String("/dev/pts/"));
}

int MeasuredBaud(const LinkSettings &l)
{
    const bool pty = l.tcpHost.isEmpty() && !l.baudGiven && IsPseudoTerminal(l.port);
    return pty ? 0 : l.LineBaud();
}

SerialLink::SerialLink(const LinkSettings &s) : Link(s), port(new QSerialPort) {}

SerialLink::~SerialLink()
{
    delete port;
}

int SerialLink::Fd() const
{
    return fd;
}

QString SerialLink::FailureText() const
{
    // What the system says (EIO, EAGAIN) means little here; what happened is plain.
    return QStringLiteral("the device stopped working (%1): unplugged, or the program behind "
                          "the pseudo-terminal ended")
        .arg(port->isOpen() ? ioError : QStringLiteral("closed"));
}

bool SerialLink::Open(QString *error)
{
    fd = -1;
    if (port->isOpen())
        port->close();
    port->setPortName(settings.port);
    if (!port->open(QIODevice::ReadWrite)) {
        *error = QStringLiteral("cannot open %1: %2").arg(settings.port, port->errorString());
        return false;
    }
    QSerialPort::Parity parity = QSerialPort::EvenParity;
    if (settings.parity == 'N')
        parity = QSerialPort::NoParity;
    else if (settings.parity == 'O')
        parity = QSerialPort::OddParity;
    const bool ok =
        port->setBaudRate(settings.baud)
        && port->setDataBits(QSerialPort::DataBits(settings.dataBits)) && port->setParity(parity)
        && port->setStopBits(settings.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop)
        && port->setFlowControl(QSerialPort::NoFlowControl);
    // A pseudo-terminal carries bytes without a line, and Linux refuses some settings on it
    // (7 data bits, parity); the simulator's pty is such a device.
    // Nor is there a line whose frames a gap would keep apart.
    pty = IsPseudoTerminal(settings.port);
    if (!ok && !pty) {
        *error = QStringLiteral("cannot set %1 to %2: %3")
                     .arg(settings.port, settings.Describe(), port->errorString());
        port->close();
        return false;
    }
    port->clearError();
    port->clear();
    ResetFailure();
    fd = int(port->handle());
    return true;
}
