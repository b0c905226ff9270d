// A serial port (RS-232/RS-485 adapter, or a pseudo-terminal).
#ifndef DVPHOST_SERIAL_LINK_H
#define DVPHOST_SERIAL_LINK_H

#include "link.h"

class QSerialPort;

// A pseudo-terminal carries bytes without a line: it has no baud rate or framing to probe.
bool IsPseudoTerminal(const QString &port);
// The baud the line's characters are weighed at (bus utilisation): LinkSettings::LineBaud, but
// 0 for a pseudo-terminal without --baud, which moves bytes at no line speed.
int MeasuredBaud(const LinkSettings &link);

class SerialLink : public Link {
public:
    explicit SerialLink(const LinkSettings &settings);
    ~SerialLink() override;
    bool Open(QString *error) override;
    QString FailureText() const override;

protected:
    int Fd() const override;
    bool KeepsFrameGap() const override { return !pty; }

private:
    QSerialPort *port;
    bool pty = false;
    // The open port's descriptor, kept: asked for several times per exchange, and only Open()
    // opens or closes the port (its bytes bypass the Qt device, whose events are never run).
    int fd = -1;
};

#endif
