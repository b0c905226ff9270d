// dvpsim: a Delta DVP PLC on a pseudo-terminal, a TCP port or a serial port.
#include "exit_codes.h"
#include "fault_injector.h"
#include "init_file.h"
#include "link.h"
#include "live_values.h"
#include "options.h"
#include "plc_model.h"
#include "session.h"
#include "tag_init.h"
#include "text_file.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

using namespace dvpsim;

namespace {

// OnSignal() writes to [1] and the event loop reads from [0]. It is global because a signal
// handler is handed no context of its own. main() fills it before installing the handler, so the
// handler does not meet the -1 values.
int gSignalPipe[2] = {-1, -1};

void OnSignal(int)
{
    // The value of the byte means nothing; its arrival makes the other end readable, and SIGINT
    // and SIGTERM are treated alike.
    const char c = 1;
    const ssize_t ignored = ::write(gSignalPipe[1], &c, 1);
    (void)ignored;
}

void PrintLine(FILE *f, const QString &text)
{
    // Names and texts from the user's files reach a terminal: no control character raw.
    std::fprintf(f, "%s\n", EscapeControls(text).toLocal8Bit().constData());
    // Stdout to a pipe or file is block-buffered, so without the flush a script waiting for the
    // ready line would not get it while the simulator runs.
    std::fflush(f);
}

// Gives the code back so that main() can report and leave in one return statement.
int Fail(const QString &why, int code = ExitUsage)
{
    PrintLine(stderr, QStringLiteral("dvpsim: ") + why);
    return code;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("dvpsim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(DVP_PROJECT_VERSION));

    Options opt;
    QString message;
    // The parser prints nothing itself: help and version go to stdout with status 0, errors to
    // stderr through Fail().
    switch (ParseCommandLine(QCoreApplication::arguments(), &opt, &message)) {
    case ParseOutcome::Help:
    case ParseOutcome::Version: std::fputs(message.toLocal8Bit().constData(), stdout); return 0;
    case ParseOutcome::Error: return Fail(message);
    case ParseOutcome::Run: break;
    }

    PlcModel model(opt.stations);
    // Loaded before the link opens, so the first request already meets these values, and a bad
    // file ends the run before anything is served.
    if (!opt.initFile.isEmpty()) {
        QString error;
        // A tag list (dvphost --tags) gives initial values in its 'initial' column.
        const bool ok = IsTagListFile(opt.initFile) ? ApplyTagListFile(model, opt.initFile, &error)
                                                    : ApplyInitFile(model, opt.initFile, &error);
        if (!ok)
            return Fail(error);
    }

    FaultInjector faults(opt.faults, opt.seed, opt.delayMs);
    ServeStats stats;
    SessionConfig config;
    config.limits = opt.limits;
    config.forward = opt.forward;
    config.paceBaud = opt.paceBaud;
    config.rtu = opt.rtu;
    config.modbusTcp = opt.modbusTcp;
    // Milliseconds to microseconds: 5 becomes 5000. The parser's limit of 10000 ms gives
    // 10,000,000, which fits an int.
    config.turnaroundUs = opt.turnaroundMs * 1000;
    // Start bit, data, parity and stop bit: 1+8+1+1 = 11 for RTU, 1+7+1+1 = 10 for ASCII. An
    // 8-byte RTU request is thus 88 bits, about 9.2 ms at 9600 baud.
    config.paceBitsPerChar = opt.rtu ? 11 : 10;
    faults.setRtu(opt.rtu);
    faults.setModbusTcp(opt.modbusTcp);
    // Captures by reference and runs whenever the link needs a session, which may be long after
    // this line. Model, config, faults and stats therefore have to outlive the link.
    SessionFactory factory = [&](Session::Writer writer) {
        return std::make_unique<Session>(model, config, faults, stats, std::move(writer));
    };

    int exitCode = 0;
    std::unique_ptr<Link> link;
    switch (opt.link) {
    case LinkKind::Pty: link = std::make_unique<PtyLink>(factory); break;
    case LinkKind::Tcp: {
        auto tcp = std::make_unique<TcpLink>(factory, QHostAddress(opt.listenAddress), opt.tcpPort,
                                             opt.modbusTcp ? QStringLiteral("modbus-tcp")
                                                           : QStringLiteral("tcp"));
        tcp->setSharedBus(opt.sharedBus);
        link = std::move(tcp);
        break;
    }
    case LinkKind::Serial:
        link = std::make_unique<SerialLink>(factory, opt.serial, [&](const QString &why) {
            PrintLine(stderr, QStringLiteral("dvpsim: ") + why);
            exitCode = ExitLink;
            QCoreApplication::quit();
        });
        break;
    case LinkKind::None: return Fail(QStringLiteral("no link chosen"));
    }
    QString error;
    if (!link->open(&error))
        return Fail(error, ExitLink);

    // SIGINT/SIGTERM end the event loop through a pipe, the one thing a handler may do safely.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, gSignalPipe) != 0)
        return Fail(QStringLiteral("cannot set up signal handling"), 1);
    QSocketNotifier signalNotifier(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&]() {
        char c;
        // The notifier keeps firing while data waits, so the byte is taken out before quitting.
        const ssize_t ignored = ::read(gSignalPipe[0], &c, 1);
        (void)ignored;
        QCoreApplication::quit();
    });
    struct sigaction sa = {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    // Lets restartable system calls resume after a signal instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    // The first tick passes step 1, so at an interval of 250 ms X0 first turns on at step 4, one
    // second in.
    QTimer liveTimer;
    quint64 liveStep = 0;
    if (opt.live) {
        QObject::connect(&liveTimer, &QTimer::timeout,
                         [&]() { AdvanceLiveValues(model, ++liveStep); });
        liveTimer.start(opt.liveIntervalMs);
    }

    // Printed once the link is open and the handlers are in place: a script that reads this line
    // may connect or send SIGTERM at once and still get the summary.
    PrintLine(stdout, QStringLiteral("dvpsim ready ") + link->readyText());
    if (exitCode == 0)
        exitCode = app.exec();

    // Destroys the link and the sessions it owns while model, faults and stats still exist, and
    // before the counts are printed.
    link.reset();
    PrintLine(
        stderr,
        QStringLiteral(
            "dvpsim: stopped; %1 requests, %2 replies, %3 ignored; faults %4 (total %5, seed %6)")
            .arg(stats.requests)
            .arg(stats.replies)
            .arg(stats.ignored)
            .arg(faults.summary())
            .arg(faults.total())
            .arg(opt.seed));
    return exitCode;
}
