#include "rtu_slave.h"

#include "request_answerer.h"
#include "wire/rtu_line.h"

#include <QSerialPort>
#include <QTimer>

RtuSlave::RtuSlave(RequestAnswerer &s, const RtuListen &l) : server(s), listen(l) {}

RtuSlave::~RtuSlave()
{
    Close();
}

bool RtuSlave::Open(QString *error)
{
    port = new QSerialPort(listen.device, this);
    const bool ok =
        port->open(QIODevice::ReadWrite) && port->setBaudRate(listen.baud)
        && port->setDataBits(QSerialPort::Data8)
        && port->setParity(listen.parity == 'N'   ? QSerialPort::NoParity
                           : listen.parity == 'O' ? QSerialPort::OddParity
                                                  : QSerialPort::EvenParity)
        && port->setStopBits(listen.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop)
        && port->setFlowControl(QSerialPort::NoFlowControl);
    if (!ok) {
        *error = port->errorString();
        delete port;
        port = nullptr;
        return false;
    }
    // A master's request is read whole by its length; the silence ends the others and noise.
    port->setReadBufferSize(kRtuMaxFrame * 4);
    silence = new QTimer(this);
    silence->setSingleShot(true);
    connect(silence, &QTimer::timeout, this, &RtuSlave::OnSilence);
    connect(port, &QSerialPort::readyRead, this, &RtuSlave::OnReadable);
    return true;
}

void RtuSlave::Close()
{
    if (silence)
        silence->stop();
    if (port) {
        port->disconnect(this);
        port->close();
    }
}

void RtuSlave::OnReadable()
{
    // While a request waits for the line the master waits too: what it sends meanwhile stays
    // in the port (bounded by its read buffer) for after the answer.
    if (busy)
        return;
    MbapRequest r;
    while (!busy && port->bytesAvailable() > 0) {
        reader.Feed(port->read(kRtuMaxFrame));
        while (!busy && reader.Take(&r))
            Handle(r);
    }
    // Also after noise, which only the silence ends.
    const int bits = 1 + 8 + (listen.parity == 'N' ? 0 : 1) + listen.stopBits;
    silence->start(qMax(2, RtuSilenceMs(listen.baud, bits)));
}

void RtuSlave::OnSilence()
{
    MbapRequest r;
    if (!busy && reader.Silence(&r))
        Handle(r);
}

void RtuSlave::Handle(const MbapRequest &request)
{
    if (request.unit == 0 || server.StationOfUnit(request.unit) < 0)
        return;
    QByteArray pdu;
    auto later = [this, request](const QByteArray &answer) {
        // On a worker thread; the slave outlives every worker (the server waits for them
        // before it ends).
        QMetaObject::invokeMethod(
            this, [this, request, answer] { Finished(request, answer); }, Qt::QueuedConnection);
    };
    const AnswerNext next = server.Answer(request, &pdu, later);
    if (next == AnswerNext::Waits)
        busy = true;
    else if (next == AnswerNext::Sent)
        Send(request, pdu);
}

void RtuSlave::Finished(const MbapRequest &request, const QByteArray &pdu)
{
    busy = false;
    if (!port || !port->isOpen())
        return;
    Send(request, pdu);
    if (port->bytesAvailable() > 0)
        OnReadable();
}

void RtuSlave::Send(const MbapRequest &request, const QByteArray &pdu)
{
    port->write(RtuFrame(char(request.unit) + pdu));
}
