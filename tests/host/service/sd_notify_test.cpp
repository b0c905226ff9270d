// What systemd hears from dvphost, on a notify socket of the test's own (a unix datagram
// socket, as systemd binds one): ready with its status, the watchdog at half its period on the
// loop's turns, stopping.
#include "service/sd_notify.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

class NotifySocket : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifndef DVP_HAVE_SYSTEMD
        GTEST_SKIP() << "built without libsystemd: dvphost tells systemd nothing";
#endif
        ASSERT_TRUE(dir.isValid());
        const QByteArray path = dir.filePath(QStringLiteral("notify")).toLocal8Bit();
        fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        ASSERT_LT(size_t(path.size()), sizeof a.sun_path);
        memcpy(a.sun_path, path.constData(), size_t(path.size()));
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        setenv("NOTIFY_SOCKET", path.constData(), 1);
    }
    void TearDown() override
    {
        unsetenv("NOTIFY_SOCKET");
        unsetenv("WATCHDOG_USEC");
        if (fd >= 0)
            close(fd);
    }
    // The next datagram, or empty when none comes within a bound far above any real delay.
    QByteArray Next(int waitMs = 5000)
    {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, waitMs) != 1)
            return QByteArray();
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? QByteArray(buffer, int(n)) : QByteArray();
    }
    bool NoneWaiting()
    {
        return Next(0).isEmpty();
    }

    QTemporaryDir dir;
    int fd = -1;
};

TEST_F(NotifySocket, ReadyAndStoppingWithTheirStatus)
{
    NotifyReady(QStringLiteral("polling over /dev/ttyUSB0\nREADY=0"));
    // A line break in the status cannot make a second assignment.
    EXPECT_EQ(Next(), QByteArray("READY=1\nSTATUS=polling over /dev/ttyUSB0 READY=0"));
    NotifyStopping(QStringLiteral("stopping"));
    EXPECT_EQ(Next(), QByteArray("STOPPING=1\nSTATUS=stopping"));
}

TEST_F(NotifySocket, WatchdogAtHalfItsPeriodOnTheLoopsTurns)
{
    EXPECT_EQ(WatchdogUsec(), 0);
    setenv("WATCHDOG_USEC", "2000000", 1);
    EXPECT_EQ(WatchdogUsec(), 2000000);
    qint64 now = 5;
    WatchdogKeeper keeper(WatchdogUsec(), [&now] { return now; });
    keeper.OnTurn();  // the first turn says so at once
    EXPECT_EQ(Next(), QByteArray("WATCHDOG=1"));
    EXPECT_EQ(keeper.NextTurnNs(), 5 + 1000000000);
    now += 999999999;
    keeper.OnTurn();
    EXPECT_TRUE(NoneWaiting());
    now += 1;
    keeper.OnTurn();
    EXPECT_EQ(Next(), QByteArray("WATCHDOG=1"));
    // A loop that stopped turning says nothing, however late it is.
    now += qint64(100) * 1000000000;
    EXPECT_TRUE(NoneWaiting());
}

}  // namespace
