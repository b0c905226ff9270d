// A complete host of the Delta DVP driver: the driver linked in, a serial port or a TCP serial
// device server as the link, D0-D3 of station 1 read cyclically and printed three times.
//   minimal_host /dev/ttyUSB0      (9600 baud 7E1, the Delta default; COM3 on Windows)
//   minimal_host 127.0.0.1:5020    (a serial device server, or dvpsim --tcp 5020)
#include <dvpdriver.h>

#include <QCoreApplication>
#include <QSerialPort>
#include <QTcpSocket>

#include <cstdio>
#include <memory>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString where = QString::fromLocal8Bit(argc > 1 ? argv[1] : "");
    std::unique_ptr<QIODevice> link;
    QString why;
    if (!where.contains(QLatin1Char(':'))) {
        auto *port = new QSerialPort(where);
        link.reset(port);
        // 9600 7E1; a pseudo-terminal refuses 7E1 and carries the bytes all the same.
        if (port->open(QIODevice::ReadWrite) && port->setBaudRate(9600))
            port->setDataBits(QSerialPort::Data7) && port->setParity(QSerialPort::EvenParity);
        why = port->errorString();
    } else {
        auto *socket = new QTcpSocket;
        link.reset(socket);
        socket->connectToHost(where.section(':', 0, 0), where.section(':', 1).toUShort());
        // A socket is open from connectToHost on, connected or not: ask for the connection.
        if (!socket->waitForConnected(3000))
            socket->close();
        why = socket->errorString();
    }
    if (!link->isOpen()) {
        std::fprintf(stderr,
                     "minimal_host: cannot open %s: %s (usage: minimal_host DEVICE|HOST:PORT)\n",
                     qPrintable(where), qPrintable(why));
        return 2;
    }

    static ComInfo info{};  // the driver keeps this pointer
    info.maxPerRequest = 31, info.defaultStation = 1, info.retryLimit = 3, info.localNode = 1;
    SetComInfo(&info);
    VarDef d;  // D0, four registers
    d.areaType = AreaD, d.addressText = QStringLiteral("0"), d.count = 4;
    QList<VarDef *> defs{&d};
    ReCreatReadVarList(&defs);

    // The request/reply loop: send what the driver asks for, hand it what came back.
    int cycles = 0;
    for (int tries = 0; cycles < 3 && tries < 30; ++tries) {
        SendFrame *frame = ComCommunication();
        if (!frame)
            continue;
        auto *socket = qobject_cast<QTcpSocket *>(link.get());
        if (socket && socket->state() != QAbstractSocket::ConnectedState) {
            std::fprintf(stderr, "minimal_host: %s: connection lost\n", qPrintable(where));
            return 1;
        }
        link->readAll();
        link->write(frame->request.left(frame->requestLength));
        link->waitForBytesWritten(1000);
        QByteArray reply;
        while (reply.size() < frame->replyLength && !reply.endsWith("\r\n")
               && link->waitForReadyRead(500))
            reply += link->readAll();
        const PlcVar *done = DataCom(&reply, reply.size());
        if (!done || done->resultCode != 1)
            continue;
        QByteArray values;  // two bytes a register, low byte first
        GetRegisterData(QString(), AreaD, QStringLiteral("0"), 1, values, 4);
        for (int i = 0; i < 4; ++i)
            std::printf("D%d=%d ", i,
                        int(int16_t(uint8_t(values[2 * i]) | uint8_t(values[2 * i + 1]) << 8)));
        std::printf("\n");
        ++cycles;
    }
    if (cycles < 3)
        std::fprintf(stderr, "minimal_host: %s: %d of 3 cycles answered in 30 requests\n",
                     qPrintable(where), cycles);
    return cycles == 3 ? 0 : 1;
}
