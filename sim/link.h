// The byte links the simulated PLC listens on: a pseudo-terminal, a TCP port or a
// real serial port. Each connection gets its own Session.
#pragma once

#include "session.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QString>

#include <functional>
#include <map>
#include <memory>

class QSerialPort;
class QSocketNotifier;
class QTcpServer;
class QTcpSocket;

namespace dvpsim {

using SessionFactory = std::function<std::unique_ptr<Session>(Session::Writer)>;
// Called when a link fails for good after it was opened (serial port unplugged).
using FailureHandler = std::function<void(const QString &)>;

class Link {
public:
    virtual ~Link() = default;
    // Opens the link; on failure returns false with one line of explanation.
    virtual bool open(QString *error) = 0;
    // "pty /dev/pts/5", "tcp 127.0.0.1:5020", "serial /dev/ttyUSB0".
    virtual QString readyText() const = 0;
};

class PtyLink : public Link {
public:
    explicit PtyLink(SessionFactory factory);
    ~PtyLink() override;
    bool open(QString *error) override;
    QString readyText() const override;

private:
    void onReadable();
    void write(const QByteArray &bytes);
    void flush();

    SessionFactory mFactory;
    std::unique_ptr<Session> mSession;
    int mMaster = -1;
    int mSlave = -1;  // held open so the master never sees a hang-up between clients
    QString mSlaveName;
    QSocketNotifier *mReadNotifier = nullptr;
    QSocketNotifier *mWriteNotifier = nullptr;
    QByteArray mOutput;
};

class TcpLink : public Link {
public:
    // `scheme` opens the ready text: "tcp", or "modbus-tcp" for Modbus TCP sessions.
    TcpLink(SessionFactory factory, const QHostAddress &address, quint16 port,
            const QString &scheme = QStringLiteral("tcp"));
    ~TcpLink() override;
    bool open(QString *error) override;
    QString readyText() const override;
    // As on one RS-485 line: every client hears the bytes the others send and every reply.
    void setSharedBus(bool on) { mSharedBus = on; }

private:
    void onConnection();
    // Queues bytes for one client, within its cap of unread output.
    void sendTo(QTcpSocket *socket, const QByteArray &bytes);
    // Serves one slice of a client's input, then lets the event loop turn, so that one
    // client's burst does not hold up the others.
    void serve(QTcpSocket *socket);
    void drop(QTcpSocket *socket, const QString &why);
    // Closes a client its session gave up on, once the replies before are sent.
    void close(QTcpSocket *socket, const QString &why);
    // Drops a paused client once it has taken none of its replies for a while.
    void watchStall(QTcpSocket *socket, int afterMs);

    SessionFactory mFactory;
    QHostAddress mAddress;
    quint16 mPort;
    QString mScheme;
    QTcpServer *mServer = nullptr;
    bool mSharedBus = false;
    struct Client {
        std::unique_ptr<Session> session;
        bool overflow = false;   // its unread replies passed the cap
        bool scheduled = false;  // a slice is queued
        bool paused = false;     // not read from until it takes its replies
        QElapsedTimer progress;  // since it last took some
    };
    std::map<QTcpSocket *, Client> mSessions;
};

struct SerialSettings {
    QString portName;
    int baud = 9600;
    int dataBits = 7;
    QString parity = QStringLiteral("even");  // none, even, odd
    int stopBits = 1;
};

// Checks the settings QSerialPort understands; false with a message otherwise.
bool ValidateSerialSettings(const SerialSettings &s, QString *error);

class SerialLink : public Link {
public:
    SerialLink(SessionFactory factory, const SerialSettings &settings, FailureHandler onFailure);
    ~SerialLink() override;
    bool open(QString *error) override;
    QString readyText() const override;

private:
    SessionFactory mFactory;
    SerialSettings mSettings;
    FailureHandler mOnFailure;
    QSerialPort *mPort = nullptr;
    std::unique_ptr<Session> mSession;
};

}  // namespace dvpsim
