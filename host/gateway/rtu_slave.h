// The gateway as a Modbus RTU slave on a serial port (or a pseudo-terminal) of its own, to
// another master: the same answers as over Modbus TCP, from the same local copy and write path,
// on a thread of its own. It answers the unit ids that reach a station and keeps silent to the
// rest (another slave on the bus may be theirs) and to broadcasts (nothing could confirm them).
#ifndef DVPHOST_GATEWAY_RTU_SLAVE_H
#define DVPHOST_GATEWAY_RTU_SLAVE_H

#include "rtu_request_reader.h"

#include <QObject>
#include <QString>

class RequestAnswerer;
class QSerialPort;
class QTimer;

struct RtuListen {
    QString device;
    int baud = 19200;
    char parity = 'E';  // 'N', 'E', 'O'
    int stopBits = 1;
};

class RtuSlave : public QObject {
public:
    RtuSlave(RequestAnswerer &server, const RtuListen &listen);
    ~RtuSlave() override;

    // On the slave's thread: opens the port; false with the reason.
    bool Open(QString *error);
    // On the slave's thread, before it ends.
    void Close();
    // On the slave's thread: the answer to the request the master waits for.
    void Finished(const MbapRequest &request, const QByteArray &pdu);

private:
    void OnReadable();
    void OnSilence();
    void Handle(const MbapRequest &request);
    void Send(const MbapRequest &request, const QByteArray &pdu);

    RequestAnswerer &server;
    const RtuListen listen;
    QSerialPort *port = nullptr;
    QTimer *silence = nullptr;
    RtuRequestReader reader;
    bool busy = false;  // a request waits for the line; what comes meanwhile waits too
};

#endif
