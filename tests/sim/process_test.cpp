// dvpsim as a process: started with its own arguments, used once its ready line is out,
// stopped by its process id.
#include "rtu_frame.h"
#include "test_app.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace {

using dvpsim_test::EnsureApp;

// Owns one dvpsim process for the length of a scope. A failed ASSERT returns from the test early,
// and the destructor then still ends the process.
class Sim {
public:
    // Starts dvpsim and waits for its ready line (empty on failure).
    QString start(const QStringList &args, int timeoutMs = 10000)
    {
        EnsureApp();
        mProcess.setProgram(QStringLiteral(DVPSIM_PATH));
        mProcess.setArguments(args);
        mProcess.start();
        if (!mProcess.waitForStarted(timeoutMs))
            return QString();
        QElapsedTimer t;
        t.start();
        // Waits in slices of 100 ms so that both the deadline and the process state are looked at
        // again. A dvpsim that exits at once with an error ends the loop early instead of using up
        // the whole timeout.
        while (!mProcess.canReadLine() && t.elapsed() < timeoutMs
               && mProcess.state() == QProcess::Running)
            mProcess.waitForReadyRead(100);
        // The line end is trimmed because SerialPortRoundTrip compares the whole line. Standard
        // error is a separate channel and stays available to stderrText().
        return QString::fromLocal8Bit(mProcess.readLine()).trimmed();
    }

    // Sends `sig` to this process only and returns its exit code (-1 if it would not stop).
    int stop(int sig = SIGTERM)
    {
        // A process that has already ended gets no signal; its exit code is simply reported.
        if (mProcess.state() == QProcess::Running) {
            ::kill(pid_t(mProcess.processId()), sig);
            if (!mProcess.waitForFinished(10000)) {
                mProcess.kill();
                mProcess.waitForFinished(5000);
                return -1;
            }
        }
        // QProcess reports death by an unhandled signal as a crash, which becomes -1 here. A
        // result of 0 after SIGTERM or SIGINT therefore shows that dvpsim caught the signal and
        // ended in an orderly way.
        return mProcess.exitStatus() == QProcess::NormalExit ? mProcess.exitCode() : -1;
    }

    // Reading empties the buffer, so a second call returns only what has arrived since. Tests that
    // want the closing summary call stop() first.
    QString stderrText() { return QString::fromLocal8Bit(mProcess.readAllStandardError()); }

    ~Sim()
    {
        if (mProcess.state() != QProcess::NotRunning) {
            mProcess.kill();
            mProcess.waitForFinished(5000);
        }
    }

private:
    QProcess mProcess;
};

int TcpPort(const QString &ready)
{
    static const QRegularExpression re(QStringLiteral("^dvpsim ready tcp 127\\.0\\.0\\.1:(\\d+)$"));
    const QRegularExpressionMatch m = re.match(ready);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// Sends a request and reads until LF (or `replyLength` bytes, for binary replies) or the
// deadline; returns what came back.
QByteArray Exchange(QTcpSocket &s, const QByteArray &request, int timeoutMs = 3000,
                    int replyLength = 0)
{
    s.write(request);
    s.waitForBytesWritten(1000);
    QByteArray got;
    QElapsedTimer t;
    t.start();
    // A binary RTU reply has no closing LF and may hold the byte 0x0A anywhere, so only its length
    // can tell that it is complete.
    auto whole = [&]() { return replyLength > 0 ? got.size() >= replyLength : got.endsWith('\n'); };
    while (!whole() && t.elapsed() < timeoutMs) {
        // Bytes already buffered are taken first, because waitForReadyRead waits for new data and
        // would let them lie until the slice ran out.
        if (s.bytesAvailable() > 0 || s.waitForReadyRead(50))
            got.append(s.readAll());
    }
    return got;
}

// The same exchange over a plain descriptor, always ended by LF. A short write counts as a failure
// and returns a text that no expected frame can equal.
QByteArray PtyExchange(int fd, const QByteArray &request, int timeoutMs = 3000)
{
    if (::write(fd, request.constData(), size_t(request.size())) != request.size())
        return QByteArray("<write failed>");
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (!got.endsWith('\n') && t.elapsed() < timeoutMs) {
        pollfd p = {fd, POLLIN, 0};
        // Polling before the read keeps the deadline in force on a blocking descriptor, such as
        // the master in SerialPortRoundTrip; a bare read could wait for ever.
        if (::poll(&p, 1, 50) > 0) {
            char buf[512];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0)
                got.append(buf, int(n));
        }
    }
    return got;
}

TEST(SimProcess, TcpRoundTripAndSummary)
{
    Sim sim;
    const int port = TcpPort(sim.start({QStringLiteral("--tcp"), QStringLiteral("0"),
                                        QStringLiteral("--stations"), QStringLiteral("1,2")}));
    ASSERT_GT(port, 0);
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    ASSERT_TRUE(s.waitForConnected(3000));
    // Address 0x1064 is 0x1000 + 100, so D100, and 0x04D2 is 1234. A reply to function 06 repeats
    // the request.
    EXPECT_EQ(Exchange(s, ":0106106404D2AF\r\n"), QByteArray(":0106106404D2AF\r\n"));
    EXPECT_EQ(Exchange(s, ":01031064000187\r\n"), QByteArray(":01030204D224\r\n"));
    // Silence can only be told by waiting, so this call lasts its full 300 ms; the shorter timeout
    // keeps that brief. The next exchange shows that the connection survives a malformed frame.
    EXPECT_EQ(Exchange(s, ":020310640001 86\r\n", 300).size(), 0);  // malformed: silence
    // Station 2 still reads 0 in D100, although 1234 was written to station 1.
    EXPECT_EQ(Exchange(s, ":02031064000186\r\n"), QByteArray(":0203020000F9\r\n"));
    s.disconnectFromHost();
    EXPECT_EQ(sim.stop(SIGTERM), 0);
    // Four frames were sent: the malformed one is counted as ignored and not among the requests.
    EXPECT_TRUE(sim.stderrText().startsWith(
        QStringLiteral("dvpsim: stopped; 3 requests, 3 replies, 1 ignored;")));
}

TEST(SimProcess, PtyRoundTrip)
{
    Sim sim;
    const QString ready = sim.start({QStringLiteral("--pty")});
    ASSERT_TRUE(ready.startsWith(QStringLiteral("dvpsim ready pty /dev/"))) << ready.toStdString();
    const QByteArray path = ready.mid(QStringLiteral("dvpsim ready pty ").size()).toLocal8Bit();
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process, and
    // O_NONBLOCK keeps reads from hanging.
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // C200 at 0x0EC8 is 32 bits wide: 0001E240 is 123456. The write gives its quantity as 2
    // registers, while the read below asks for 1 counter and gets 4 bytes.
    EXPECT_EQ(PtyExchange(fd, ":01100EC80002040001E240F0\r\n"), QByteArray(":01100EC8000217\r\n"));
    EXPECT_EQ(PtyExchange(fd, ":01030EC8000125\r\n"), QByteArray(":0103040001E240D5\r\n"));
    ::close(fd);
    EXPECT_EQ(sim.stop(SIGINT), 0);
}

// --port through a pseudo-terminal pair this test owns: the serial link end to end.
TEST(SimProcess, SerialPortRoundTrip)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // The slave side can be opened only after grantpt and unlockpt, so both come before dvpsim is
    // given its name.
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const QString slave = QString::fromLocal8Bit(::ptsname(master));
    termios tio;
    // Raw mode has to be set before any traffic. With echo left on, the terminal would send each
    // request straight back, and for a write that looks exactly like the right reply; line-end
    // translation would also change the frames.
    ASSERT_EQ(::tcgetattr(master, &tio), 0);
    ::cfmakeraw(&tio);
    ::tcsetattr(master, TCSANOW, &tio);
    {
        // The inner block ends dvpsim before the master is closed, so it does not see its line
        // hang up while it is still running.
        Sim sim;
        const QString ready =
            sim.start({QStringLiteral("--port"), slave, QStringLiteral("--baud"),
                       QStringLiteral("19200"), QStringLiteral("--data-bits"), QStringLiteral("8"),
                       QStringLiteral("--parity"), QStringLiteral("none")});
        ASSERT_EQ(ready, QStringLiteral("dvpsim ready serial ") + slave)
            << sim.stderrText().toStdString();
        EXPECT_EQ(PtyExchange(master, ":01050800FF00F3\r\n"), QByteArray(":01050800FF00F3\r\n"));
        // Reads back M0, set by the write above. This reply differs from its request, so an echo
        // could not pass for it.
        EXPECT_EQ(PtyExchange(master, ":010108000001F5\r\n"), QByteArray(":01010101FC\r\n"));
        EXPECT_EQ(sim.stop(), 0);
    }
    ::close(master);
}

TEST(SimProcess, ForwardRecordsOverTcp)
{
    Sim sim;
    const int port = TcpPort(
        sim.start({QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--forward")}));
    ASSERT_GT(port, 0);
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    ASSERT_TRUE(s.waitForConnected(3000));
    // Write D100=1234 (data low byte first), then the driver's worked read example.
    EXPECT_EQ(Exchange(s, QByteArray::fromHex("1801010101000600000064000100000000000000"
                                              "00D204"
                                              "5D")),
              QByteArray(":0106106404D2AF\r\n"));
    // The two literals are joined before fromHex sees them, so the break in the middle of a byte
    // is harmless. The reply has 0x14 = 20 data bytes, ten registers, with the 1234 just written
    // in the first.
    EXPECT_EQ(Exchange(s, QByteArray::fromHex("16020001010006000000640"
                                              "00A00000000000000008E")),
              QByteArray(":01031404D200000000000000000000000000000000000012\r\n"));
    EXPECT_EQ(sim.stop(), 0);
}

TEST(SimProcess, DelayFaultAndPacingHoldTheReply)
{
    // Rows that leave out the last two members get the ASCII request and reply; the RTU row
    // replaces both.
    struct Row {
        const char *what;
        QStringList args;
        // Only a lower bound is checked, since a busy machine can make a reply later but never
        // earlier than the pacing allows.
        int atLeastMs;
        const char *summary;
        QByteArray request = ":01031064000187\r\n";
        QByteArray reply = ":0103020000FA\r\n";
    };
    const QByteArray rtuRequest = dvpsim::BuildRtuFrame(QByteArray::fromHex("010310640001"));
    const QByteArray rtuReply = dvpsim::BuildRtuFrame(QByteArray::fromHex("0103020000"));
    // At 10 bits a character, 32 characters are 320 bits, or 266.7 ms at 1200 baud. The RTU row
    // adds up to 137.5 + 32.1 = 169.6 ms. Both are cut to whole milliseconds because elapsed()
    // counts those.
    const Row rows[] = {
        {"delay fault", {"--fault", "delay=1", "--delay-ms", "300"}, 300, "delay=1 "},
        {"pace 1200 baud: 17 + 15 characters", {"--pace", "1200"}, 266, "(total 0, seed 1)"},
        // 8 + 7 characters of 11 bits (137.5 ms) and 3.5 characters of silence (32.1 ms).
        {"RTU pace 1200 baud: the frame gap before the reply",
         {"--pace", "1200", "--rtu"},
         169,
         "(total 0, seed 1)",
         rtuRequest,
         rtuReply},
    };
    for (const Row &r : rows) {
        Sim sim;
        const int port =
            TcpPort(sim.start(QStringList{QStringLiteral("--tcp"), QStringLiteral("0")} + r.args));
        ASSERT_GT(port, 0) << r.what;
        QTcpSocket s;
        s.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        ASSERT_TRUE(s.waitForConnected(3000));
        QElapsedTimer t;
        // Started before the request is written, because the time of the request's own characters
        // is part of the expected minimum.
        t.start();
        EXPECT_EQ(Exchange(s, r.request, 3000, int(r.reply.size())), r.reply) << r.what;
        EXPECT_GE(t.elapsed(), r.atLeastMs) << r.what;
        EXPECT_EQ(sim.stop(), 0);
        // The pacing rows expect a fault total of 0: slowing a reply down is not counted as a
        // fault. They also show seed 1 when no --seed is given.
        EXPECT_TRUE(sim.stderrText().contains(QLatin1String(r.summary))) << r.what;
    }
}

// Two runs with the same seed and requests put the same bytes on the wire.
TEST(SimProcess, SeededFaultsRepeat)
{
    // Returns the bytes of 20 replies and fills in the summary. A failed start or connection
    // leaves the summary empty. Replies that are dropped or lose their line end use the full 300
    // ms, so a run can take about 6 seconds.
    auto run = [](const QString &seed, QString *summary) {
        Sim sim;
        const int port = TcpPort(sim.start(
            {QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--fault"),
             QStringLiteral("drop=0.1,lrc=0.2,truncate=0.1,garbage=0.2,wrong-station=0.2"),
             QStringLiteral("--seed"), seed}));
        QByteArray wire;
        if (port <= 0)
            return wire;
        QTcpSocket s;
        s.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        if (!s.waitForConnected(3000))
            return wire;
        // Compared as one stream, so where a slow reply splits does not matter.
        for (int i = 0; i < 20; ++i)
            wire += Exchange(s, ":01031000000AE2\r\n", 300);
        sim.stop();
        *summary = sim.stderrText();
        return wire;
    };
    QString summaryA, summaryB, summaryC;
    const QByteArray a = run(QStringLiteral("5"), &summaryA);
    const QByteArray b = run(QStringLiteral("5"), &summaryB);
    const QByteArray c = run(QStringLiteral("6"), &summaryC);
    // Must come before the comparisons: two runs that both failed to start would give equal, empty
    // results.
    ASSERT_FALSE(summaryA.isEmpty());
    EXPECT_EQ(a, b);
    EXPECT_EQ(summaryA, summaryB);
    // Another seed has to change the stream, otherwise the equality above would also hold if the
    // seed had no effect.
    EXPECT_NE(a, c);
    EXPECT_TRUE(summaryA.contains(QStringLiteral("20 requests"))) << summaryA.toStdString();
    // At least one fault must have occurred, or the runs would match without testing the fault
    // choice at all.
    EXPECT_FALSE(summaryA.contains(QStringLiteral("(total 0,"))) << summaryA.toStdString();
}

TEST(SimProcess, InitFileAndLiveValues)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString init = dir.filePath(QStringLiteral("init.txt"));
    QFile f(init);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The first D100 reaches station 1. The line "station 2" switches the target, so the second
    // D100 goes there: 1234 reads back as 04D2 and 4321 as 10E1.
    f.write("D100=1234\nstation 2\nD100=4321\n");
    // Closing writes out the buffered text, which has to be on disk before dvpsim reads the file.
    f.close();
    Sim sim;
    const int port = TcpPort(
        sim.start({QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--stations"),
                   QStringLiteral("1-2"), QStringLiteral("--init"), init, QStringLiteral("--live"),
                   QStringLiteral("--live-interval"), QStringLiteral("20")}));
    ASSERT_GT(port, 0);
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    ASSERT_TRUE(s.waitForConnected(3000));
    EXPECT_EQ(Exchange(s, ":01031064000187\r\n"), QByteArray(":01030204D224\r\n"));
    EXPECT_EQ(Exchange(s, ":02031064000186\r\n"), QByteArray(":02030210E108\r\n"));
    // C200 counts up while we wait.
    auto counter = [&]() {
        // A full reply is 19 bytes: colon, 6 digits of header, 8 of value, 2 of LRC, CR and LF.
        // The value therefore starts at offset 7. A reply of any other length counts as 0, which
        // keeps the loop below polling.
        const QByteArray r = Exchange(s, ":01030EC8000125\r\n");
        return r.size() == 19 ? r.mid(7, 8).toUInt(nullptr, 16) : 0u;
    };
    const uint first = counter();
    QElapsedTimer t;
    t.start();
    uint later = first;
    while (later <= first && t.elapsed() < 3000)
        later = counter();
    EXPECT_GT(later, first);
    EXPECT_EQ(sim.stop(), 0);
}

TEST(SimProcess, FailuresGiveOneLineAndNonZeroExit)
{
    // Holds its port for the whole test, so the row that passes this number makes dvpsim meet an
    // address already in use.
    QTcpServer occupied;
    ASSERT_TRUE(occupied.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    // The rows fail at different stages: no link chosen, a port that is no number, a port in use,
    // a missing init file, a missing device, and fault shares that add up to 1.8, more than the
    // whole.
    const QList<QStringList> rows = {
        {},
        {QStringLiteral("--tcp"), QStringLiteral("nope")},
        {QStringLiteral("--tcp"), QString::number(occupied.serverPort())},
        {QStringLiteral("--pty"), QStringLiteral("--init"),
         QStringLiteral("/nonexistent/init.txt")},
        {QStringLiteral("--port"), QStringLiteral("/dev/nonexistent-dvpsim-port")},
        {QStringLiteral("--pty"), QStringLiteral("--fault"), QStringLiteral("drop=0.9,lrc=0.9")},
    };
    for (const QStringList &args : rows) {
        EnsureApp();
        QProcess p;
        p.start(QStringLiteral(DVPSIM_PATH), args);
        // A dvpsim that accepted bad arguments would go on serving, and this wait would then run
        // out and fail the test.
        ASSERT_TRUE(p.waitForFinished(10000)) << args.join(' ').toStdString();
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        EXPECT_EQ(p.exitCode(), 1) << args.join(' ').toStdString();
        // No ready line may appear on standard output, since a caller takes that line as leave to
        // connect.
        EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
        EXPECT_TRUE(err.startsWith(QStringLiteral("dvpsim: "))) << err.toStdString();
        EXPECT_EQ(err.count(QLatin1Char('\n')), 1) << err.toStdString();
    }
}

TEST(SimProcess, HelpExitsZero)
{
    EnsureApp();
    QProcess p;
    p.start(QStringLiteral(DVPSIM_PATH), {QStringLiteral("--help")});
    ASSERT_TRUE(p.waitForFinished(10000));
    // Asking for help is a success with its text on standard output, unlike an empty command line,
    // which exits with 1 and one line on standard error.
    EXPECT_EQ(p.exitCode(), 0);
    const QByteArray out = p.readAllStandardOutput();
    EXPECT_TRUE(out.contains("Usage:"));
    EXPECT_TRUE(out.contains("--fault"));
}

}  // namespace
