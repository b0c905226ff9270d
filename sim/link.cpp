#include "link.h"

#include <QSerialPort>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace dvpsim {

namespace {
// Replies nobody reads are not kept without bound.
const int kMaxPendingOutput = 1 << 16;
// Input served per turn of the event loop and per client: a few hundred requests.
const int kSliceBytes = 4096;
// A client with this much of its replies unsent is not read from until it takes them.
const int kPauseOutput = kMaxPendingOutput / 2;
// A client that takes none of its replies for this long is dropped.
const int kStallMs = 3000;

// "dvpsim: dropped client 127.0.0.1:40000: why" on stderr.
void SayClient(QTcpSocket *socket, const char *what, const QString &why)
{
    std::fprintf(stderr, "dvpsim: %s client %s:%u: %s\n", what,
                 socket->peerAddress().toString().toLocal8Bit().constData(),
                 unsigned(socket->peerPort()), why.toLocal8Bit().constData());
    std::fflush(stderr);
}
}  // namespace

// ---- pseudo-terminal ----

PtyLink::PtyLink(SessionFactory factory) : mFactory(std::move(factory)) {}

PtyLink::~PtyLink()
{
    delete mReadNotifier;
    delete mWriteNotifier;
    if (mSlave >= 0)
        ::close(mSlave);
    if (mMaster >= 0)
        ::close(mMaster);
}

bool PtyLink::open(QString *error)
{
    mMaster = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (mMaster < 0 || ::grantpt(mMaster) != 0 || ::unlockpt(mMaster) != 0) {
        *error = QStringLiteral("cannot create a pseudo-terminal: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const char *name = ::ptsname(mMaster);
    if (!name) {
        *error = QStringLiteral("cannot name the pseudo-terminal");
        return false;
    }
    mSlaveName = QString::fromLocal8Bit(name);
    mSlave = ::open(name, O_RDWR | O_NOCTTY);
    if (mSlave < 0) {
        *error = QStringLiteral("cannot open %1: %2")
                     .arg(mSlaveName, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Raw, so a client that opens the device without configuring it neither echoes our
    // replies back nor turns CR into LF.
    termios tio;
    if (::tcgetattr(mSlave, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(mSlave, TCSANOW, &tio);
    }
    ::fcntl(mMaster, F_SETFL, ::fcntl(mMaster, F_GETFL) | O_NONBLOCK);
    mSession = mFactory([this](const QByteArray &b) { write(b); });
    mReadNotifier = new QSocketNotifier(mMaster, QSocketNotifier::Read);
    QObject::connect(mReadNotifier, &QSocketNotifier::activated, [this]() { onReadable(); });
    mWriteNotifier = new QSocketNotifier(mMaster, QSocketNotifier::Write);
    mWriteNotifier->setEnabled(false);
    QObject::connect(mWriteNotifier, &QSocketNotifier::activated, [this]() { flush(); });
    return true;
}

QString PtyLink::readyText() const
{
    return QStringLiteral("pty ") + mSlaveName;
}

void PtyLink::onReadable()
{
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(mMaster, buf, sizeof buf);
        if (n > 0) {
            mSession->receive(QByteArray(buf, int(n)));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;  // EAGAIN: drained
    }
}

void PtyLink::write(const QByteArray &bytes)
{
    if (mOutput.size() + bytes.size() > kMaxPendingOutput)
        return;
    mOutput.append(bytes);
    flush();
}

void PtyLink::flush()
{
    while (!mOutput.isEmpty()) {
        const ssize_t n = ::write(mMaster, mOutput.constData(), size_t(mOutput.size()));
        if (n > 0) {
            mOutput.remove(0, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    mWriteNotifier->setEnabled(!mOutput.isEmpty());
}

// ---- TCP ----

TcpLink::TcpLink(SessionFactory factory, const QHostAddress &address, quint16 port,
                 const QString &scheme)
    : mFactory(std::move(factory)), mAddress(address), mPort(port), mScheme(scheme)
{}

TcpLink::~TcpLink()
{
    for (auto &entry : mSessions)
        QObject::disconnect(entry.first, nullptr, nullptr, nullptr);
    mSessions.clear();
    delete mServer;
}

bool TcpLink::open(QString *error)
{
    mServer = new QTcpServer;
    if (!mServer->listen(mAddress, mPort)) {
        *error = QStringLiteral("cannot listen on %1:%2: %3")
                     .arg(mAddress.toString())
                     .arg(mPort)
                     .arg(mServer->errorString());
        return false;
    }
    QObject::connect(mServer, &QTcpServer::newConnection, [this]() { onConnection(); });
    return true;
}

QString TcpLink::readyText() const
{
    const QHostAddress a = mServer->serverAddress();
    const QString host = a.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(a.toString())
                             : a.toString();
    return QStringLiteral("%1 %2:%3").arg(mScheme, host).arg(mServer->serverPort());
}

void TcpLink::onConnection()
{
    while (QTcpSocket *socket = mServer->nextPendingConnection()) {
        socket->setParent(mServer);
        // Qt stops reading from the system once this much waits: a client that floods us is
        // held back by TCP itself rather than by our memory.
        socket->setReadBufferSize(4 * kSliceBytes);
        // And the system keeps only this much of what the client leaves unread, so that our
        // cap on the rest is what bounds it.
        socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kMaxPendingOutput);
        Client &client = mSessions[socket];
        client.session = mFactory([this, socket](const QByteArray &b) {
            if (!mSharedBus)
                return sendTo(socket, b);
            for (auto &entry : mSessions)
                sendTo(entry.first, b);
        });
        client.progress.start();
        QObject::connect(socket, &QTcpSocket::readyRead, [this, socket]() { serve(socket); });
        QObject::connect(socket, &QTcpSocket::bytesWritten, [this, socket]() {
            auto it = mSessions.find(socket);
            if (it == mSessions.end())
                return;
            it->second.progress.start();
            if (it->second.paused && socket->bytesToWrite() <= kPauseOutput) {
                it->second.paused = false;
                serve(socket);
            }
        });
        QObject::connect(socket, &QTcpSocket::disconnected, [this, socket]() {
            mSessions.erase(socket);
            socket->deleteLater();
        });
    }
}

void TcpLink::sendTo(QTcpSocket *socket, const QByteArray &bytes)
{
    auto it = mSessions.find(socket);
    if (it == mSessions.end() || it->second.overflow || bytes.isEmpty())
        return;
    if (socket->bytesToWrite() + bytes.size() > kMaxPendingOutput) {
        it->second.overflow = true;
        // On a shared bus a client that only listens is never served, where this is checked.
        if (mSharedBus)
            QTimer::singleShot(0, socket, [this, socket]() {
                auto late = mSessions.find(socket);
                if (late != mSessions.end() && late->second.overflow)
                    drop(socket, QStringLiteral("more than %1 bytes of the shared bus left unread")
                                     .arg(kMaxPendingOutput));
            });
        return;
    }
    socket->write(bytes);
}

void TcpLink::serve(QTcpSocket *socket)
{
    auto it = mSessions.find(socket);
    if (it == mSessions.end())
        return;
    it->second.scheduled = false;
    // Back-pressure: a client that does not take its replies is not read from, so that it
    // cannot make us hold more; TCP then holds it back.
    if (socket->bytesToWrite() > kPauseOutput) {
        if (!it->second.paused) {
            it->second.paused = true;
            watchStall(socket, kStallMs);
        }
        return;
    }
    const QByteArray bytes = socket->read(kSliceBytes);
    if (mSharedBus) {
        for (auto &entry : mSessions) {
            if (entry.first != socket)
                sendTo(entry.first, bytes);
        }
    }
    if (!bytes.isEmpty())
        it->second.session->receive(bytes);
    // The session may have written, and paced replies land later; look the client up again.
    it = mSessions.find(socket);
    if (it == mSessions.end())
        return;
    if (it->second.overflow) {
        drop(socket,
             QStringLiteral("more than %1 bytes of replies left unread").arg(kMaxPendingOutput));
        return;
    }
    if (!it->second.session->closeReason().isEmpty()) {
        close(socket, it->second.session->closeReason());
        return;
    }
    if (socket->bytesAvailable() > 0 && !it->second.scheduled) {
        it->second.scheduled = true;
        QTimer::singleShot(0, socket, [this, socket]() { serve(socket); });
    }
}

void TcpLink::watchStall(QTcpSocket *socket, int afterMs)
{
    QTimer::singleShot(afterMs, socket, [this, socket]() {
        auto it = mSessions.find(socket);
        if (it == mSessions.end() || !it->second.paused)
            return;
        if (it->second.progress.elapsed() >= kStallMs)
            drop(socket, QStringLiteral("%1 bytes of replies left unread for %2 s")
                             .arg(socket->bytesToWrite())
                             .arg(kStallMs / 1000));
        else
            watchStall(socket, kStallMs - int(it->second.progress.elapsed()));
    });
}

void TcpLink::drop(QTcpSocket *socket, const QString &why)
{
    SayClient(socket, "dropped", why);
    mSessions.erase(socket);
    QObject::disconnect(socket, nullptr, nullptr, nullptr);
    socket->abort();
    socket->deleteLater();
}

void TcpLink::close(QTcpSocket *socket, const QString &why)
{
    SayClient(socket, "closed", why);
    // Without its session the socket is no longer read; its 'disconnected' deletes it, and a
    // client that never takes the last replies is cut off as a stalled one is.
    mSessions.erase(socket);
    socket->disconnectFromHost();
    QTimer::singleShot(kStallMs, socket, [socket]() {
        socket->abort();
        socket->deleteLater();
    });
}

// ---- serial port ----

bool ValidateSerialSettings(const SerialSettings &s, QString *error)
{
    if (s.portName.isEmpty()) {
        *error = QStringLiteral("no serial port name given");
        return false;
    }
    if (s.baud <= 0) {
        *error = QStringLiteral("baud rate must be positive");
        return false;
    }
    if (s.dataBits < 5 || s.dataBits > 8) {
        *error = QStringLiteral("data bits must be 5, 6, 7 or 8");
        return false;
    }
    if (s.parity != QLatin1String("none") && s.parity != QLatin1String("even")
        && s.parity != QLatin1String("odd")) {
        *error = QStringLiteral("parity must be none, even or odd");
        return false;
    }
    if (s.stopBits != 1 && s.stopBits != 2) {
        *error = QStringLiteral("stop bits must be 1 or 2");
        return false;
    }
    return true;
}

SerialLink::SerialLink(SessionFactory factory, const SerialSettings &settings,
                       FailureHandler onFailure)
    : mFactory(std::move(factory)), mSettings(settings), mOnFailure(std::move(onFailure))
{}

SerialLink::~SerialLink()
{
    mSession.reset();
    delete mPort;
}

bool SerialLink::open(QString *error)
{
    if (!ValidateSerialSettings(mSettings, error))
        return false;
    mPort = new QSerialPort;
    mPort->setPortName(mSettings.portName);
    const QSerialPort::Parity parity =
        mSettings.parity == QLatin1String("even")  ? QSerialPort::EvenParity
        : mSettings.parity == QLatin1String("odd") ? QSerialPort::OddParity
                                                   : QSerialPort::NoParity;
    if (!mPort->open(QIODevice::ReadWrite)) {
        *error = QStringLiteral("cannot open %1: %2").arg(mSettings.portName, mPort->errorString());
        return false;
    }
    // Each setting on its own, so the error says which one the device refused
    // (a pseudo-terminal, for one, takes only 8 data bits without parity).
    auto refused = [&](const QString &what) {
        *error = QStringLiteral("cannot set %1 on %2: %3")
                     .arg(what, mSettings.portName, mPort->errorString());
        return false;
    };
    if (!mPort->setBaudRate(mSettings.baud))
        return refused(QStringLiteral("%1 baud").arg(mSettings.baud));
    if (!mPort->setDataBits(QSerialPort::DataBits(mSettings.dataBits)))
        return refused(QStringLiteral("%1 data bits").arg(mSettings.dataBits));
    if (!mPort->setParity(parity))
        return refused(QStringLiteral("parity %1").arg(mSettings.parity));
    if (!mPort->setStopBits(mSettings.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop))
        return refused(QStringLiteral("%1 stop bits").arg(mSettings.stopBits));
    if (!mPort->setFlowControl(QSerialPort::NoFlowControl))
        return refused(QStringLiteral("flow control off"));
    mSession = mFactory([this](const QByteArray &b) { mPort->write(b); });
    QObject::connect(mPort, &QSerialPort::readyRead,
                     [this]() { mSession->receive(mPort->readAll()); });
    QObject::connect(mPort, &QSerialPort::errorOccurred, [this](QSerialPort::SerialPortError e) {
        if (e == QSerialPort::ResourceError || e == QSerialPort::PermissionError
            || e == QSerialPort::DeviceNotFoundError) {
            const QString why = QStringLiteral("serial port %1 failed: %2")
                                    .arg(mSettings.portName, mPort->errorString());
            mPort->close();
            if (mOnFailure)
                mOnFailure(why);
        }
    });
    return true;
}

QString SerialLink::readyText() const
{
    return QStringLiteral("serial ") + mSettings.portName;
}

}  // namespace dvpsim
