// Raw TCP to a serial device server: the bytes go through unchanged.
#ifndef DVPHOST_TCP_LINK_H
#define DVPHOST_TCP_LINK_H

#include "link.h"

class QTcpSocket;

class TcpLink : public Link {
public:
    explicit TcpLink(const LinkSettings &settings);
    ~TcpLink() override;
    bool Open(QString *error) override;
    QString FailureText() const override;

protected:
    int Fd() const override;

private:
    QTcpSocket *socket;
};

#endif
