// The exchange over a descriptor: the RTU frame gap a serial line keeps before a request, and a
// stop that ends a wait at once. A socket pair stands in for the line.
#include "wire/link.h"
#include "wire/rtu_line.h"
#include "wire/tcp_link.h"
#include "wire/wakeup.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <csignal>
#include <memory>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

class PairLink : public Link {
public:
    PairLink(const LinkSettings &s, int fd, bool gap) : Link(s), fd(fd), gap(gap) {}
    bool Open(QString *) override { return true; }
    QString FailureText() const override { return ioError; }

protected:
    int Fd() const override { return fd; }
    bool KeepsFrameGap() const override { return gap; }

private:
    int fd;
    bool gap;
};

struct Pair {
    int ours = -1, peer = -1;
    Pair()
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            ours = fds[0];
            peer = fds[1];
            fcntl(ours, F_SETFL, O_NONBLOCK);
        }
    }
    ~Pair()
    {
        close(ours);
        close(peer);
    }
};

const QByteArray kRequest = QByteArray::fromHex("010310000001"
                                                "8100");  // CRC not checked here
const QByteArray kReply = QByteArray::fromHex("01030204D2"
                                              "0000");

LinkSettings Rtu115200()
{
    LinkSettings s;
    s.port = QStringLiteral("/dev/ttyS9");
    s.baud = 115200;
    s.dataBits = 8;
    s.rtu = true;
    s.responseTimeoutMs = 1000;
    return s;
}

// The peer's side: answers one request at once, then times the next request's arrival.
qint64 GapBeforeSecondRequestNs(bool keepsGap)
{
    Pair p;
    PairLink link(Rtu115200(), p.ours, keepsGap);
    QElapsedTimer clock;
    qint64 replySentNs = 0, secondNs = 0;
    QThread *peer = QThread::create([&] {
        char buf[64];
        if (read(p.peer, buf, sizeof buf) <= 0)
            return;
        replySentNs = clock.nsecsElapsed();
        if (write(p.peer, kReply.constData(), size_t(kReply.size())) != kReply.size())
            return;
        pollfd f = {p.peer, POLLIN, 0};
        if (poll(&f, 1, 2000) == 1)
            secondNs = clock.nsecsElapsed();
    });
    clock.start();
    peer->start();
    link.SettleLine(1, kRequest);
    const Exchange ex = link.Transact(kRequest, kReply.size(), 1);
    EXPECT_EQ(ex.reply, kReply);
    link.SettleLine(1, kRequest);
    link.Transact(kRequest, 0, 1);
    peer->wait();
    delete peer;
    return secondNs - replySentNs;
}

TEST(Link, RtuOnASerialLineKeepsTheFrameGapBeforeARequest)
{
    // The gap counts from the last byte seen, so the peer sees at least the gap after its reply.
    EXPECT_GE(GapBeforeSecondRequestNs(true), RtuSilenceNs(115200, 11));
}

TEST(Link, TheGapRuleCountsFromTheLastByteSeen)
{
    struct {
        qint64 lastNs, nowNs;
        int baud;
        qint64 leftNs;
    } cases[] = {
        {0, 0, 115200, 1750000},  // the 1.75 ms floor above 19200 baud
        {0, 1750000, 115200, 0},  // it has passed
        {1000000, 2000000, 115200, 750000},
        {0, 0, 9600, 4010415},              // 3.5 x 11 bits at 9600 baud
        {5000000, 1000000, 9600, 8010415},  // a byte seen just now: the whole gap again
    };
    for (const auto &c : cases)
        EXPECT_EQ(RtuQuietLeftNs(c.lastNs, c.nowNs, c.baud, 11), c.leftNs) << c.baud;
}

// A thread (not started) that stops the link's waits after ms, as RequestLoop::Finish does.
QThread *StopAfter(int ms, QAtomicInt &stopping, const Wakeup &stop)
{
    return QThread::create([ms, &stopping, &stop] {
        QThread::msleep(ulong(ms));
        stopping.storeRelease(1);
        stop.Notify();
    });
}

TEST(Link, AStopEndsAWaitForAReplyAtOnce)
{
    Pair p;
    Wakeup stop;
    QAtomicInt stopping;
    LinkSettings s = Rtu115200();
    s.responseTimeoutMs = 5000;
    PairLink link(s, p.ours, false);
    link.SetWakeups(&stopping, stop.Fd(), -1, nullptr);
    QThread *stopper = StopAfter(50, stopping, stop);
    QElapsedTimer waited;
    waited.start();
    stopper->start();
    const Exchange ex = link.Transact(kRequest, kReply.size(), 1);
    stopper->wait();
    delete stopper;
    EXPECT_TRUE(ex.aborted);
    EXPECT_FALSE(ex.linkLost);
    EXPECT_LT(waited.elapsed(), 2000);  // not the 5 s response timeout
}

// A listening socket whose backlog is full takes no more connections: a connect to it neither
// succeeds nor fails, as a device server behind a firewall that drops them.
struct Unanswering {
    int listener = -1, filler = -1;
    quint16 port = 0;
    Unanswering()
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listener, reinterpret_cast<sockaddr *>(&a), len) != 0 || listen(listener, 0) != 0
            || getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        port = ntohs(a.sin_port);
        filler = socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(filler, reinterpret_cast<sockaddr *>(&a), len) != 0)
            port = 0;
    }
    ~Unanswering()
    {
        close(filler);
        close(listener);
    }
};

TEST(TcpLink, AStopEndsTheWaitForAConnectionAtOnce)
{
    int argc = 1;
    char name[] = "test_host";
    char *argv[] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
    if (!QCoreApplication::instance())
        app.reset(new QCoreApplication(argc, argv));  // the socket's events
    Unanswering server;
    ASSERT_NE(server.port, 0);
    LinkSettings s;
    s.tcpHost = QStringLiteral("127.0.0.1");
    s.tcpPort = server.port;
    s.connectTimeoutMs = 20000;
    TcpLink link(s);
    Wakeup stop;
    QAtomicInt stopping;
    link.SetWakeups(&stopping, stop.Fd(), -1, nullptr);
    QThread *stopper = StopAfter(50, stopping, stop);
    QElapsedTimer waited;
    waited.start();
    stopper->start();
    QString error;
    EXPECT_FALSE(link.Open(&error));
    stopper->wait();
    delete stopper;
    EXPECT_TRUE(error.endsWith(QStringLiteral(": interrupted"))) << error.toStdString();
    EXPECT_LT(waited.elapsed(), 10000);  // not the 20 s connect timeout
}

TEST(Link, APeerThatClosesIsALostLinkAtOnce)
{
    // dvphost ignores SIGPIPE: a write to a closed peer fails with EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    Pair p;
    LinkSettings s = Rtu115200();
    s.responseTimeoutMs = 5000;
    PairLink link(s, p.ours, false);
    close(p.peer);
    p.peer = -1;
    QElapsedTimer waited;
    waited.start();
    const Exchange ex = link.Transact(kRequest, kReply.size(), 1);
    EXPECT_TRUE(ex.linkLost);
    EXPECT_LT(waited.elapsed(), 2000);
}

}  // namespace
