// dvphost: the reference host of the Delta DVP driver.
#include "commands/command_line.h"
#include "commands/command_steps.h"
#include "console.h"
#include "driver/driver_loader.h"
#include "driver/driver_options.h"
#include "driver/request_limits.h"
#include "driver/request_loop.h"
#include "driver/request_tracker.h"
#include "exit_codes.h"
#include "metrics/metrics_endpoint.h"
#include "service/sd_notify.h"
#include "service/service_config.h"
#include "version.h"
#include "wire/serial_link.h"
#include "wire/wakeup.h"

#include <QCoreApplication>

#include <csignal>

namespace {

// The count of SIGINT and SIGTERM received: the first ends the command, a second also ends the
// waits for stderr; each way the run ends with its summary.
volatile sig_atomic_t interrupted = 0;

void OnSignal(int)
{
    if (interrupted < 100)
        interrupted = interrupted + 1;
    NotifyInterrupt();
}

// Without SA_RESTART: a write blocked on a reader that does not read returns to its loop, which
// sees the signal.
void CatchStopSignals()
{
    struct sigaction sa = {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    Console::SetSignalCount(&interrupted);
}

// SIGHUPs received: run reads its file again on each. Only run catches it; for the other
// commands a hang-up ends them as it always has.
volatile sig_atomic_t reloads = 0;

void OnHangUp(int)
{
    if (reloads < 1000000)
        reloads = reloads + 1;
}

void CatchHangUp()
{
    struct sigaction sa = {};
    sa.sa_handler = OnHangUp;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &sa, nullptr);
}

int Fail(int code, const QString &message)
{
    Console::Err(QStringLiteral("dvphost: %1").arg(message));
    return code;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Invocation in;
    const HostOptions &options = in.options;
    QString message;
    switch (ParseCommandLine(QCoreApplication::arguments(), &in, &message)) {
    case ParseResult::Help: Console::OutRaw(message); return ExitOk;
    case ParseResult::Version: Console::OutRaw(VersionText(options.driverPath)); return ExitOk;
    case ParseResult::Error: return Fail(ExitUsage, message);
    case ParseResult::Ok: break;
    }
    if (in.row->args == CommandArgs::Config) {
        // Every problem of the file, one line each, before anything starts.
        QStringList problems;
        if (!ReadServiceConfig(in.args.first(), &in, &problems)) {
            for (const QString &p : problems)
                Console::Err(p);
            return Fail(ExitUsage, QStringLiteral("%1: %2 problem(s); nothing started")
                                       .arg(in.args.first())
                                       .arg(problems.size()));
        }
    }
    QList<VarAddress> reads;
    if (in.row->args != CommandArgs::Stations && in.row->args != CommandArgs::Config
        && !ParseCommandArgs(&in, &message))
        return Fail(ExitUsage, message);
    for (const Item &item : in.items)
        reads.append(item.address);
    if (!CheckRequestLimits(options, reads, &message))
        return Fail(ExitUsage, message);

    DriverLoader loader;
    if (!loader.Load(options.driverPath, &message))
        return Fail(ExitDriver, message);
    const DriverApi &api = loader.Api();

    // Kept for the life of the process: the driver holds the pointer until it is unloaded.
    static ComInfo comInfo;
    comInfo.maxPerRequest = options.perRequest;
    comInfo.defaultStation = options.station;
    comInfo.retryLimit = options.retries;
    comInfo.retryCount = 0;
    comInfo.multiStation = options.multiStation ? 1 : 0;
    comInfo.forwardMode = options.forward ? 1 : 0;
    comInfo.localNode = 1;  // the ownerNode of every job dvphost queues: decode into the image
    comInfo.writeMode = 2;  // SetRegisterData queues writes for the PLC
    comInfo.callBackTag = 0;
    api.SetComInfo(&comInfo);
    api.RegistCallBackFuncIntf(&RequestLoop::DriverCallback, 0);
    if (!ApplyDriverOptions(api, options, &message))
        return Fail(ExitDriver, message);

    RequestTracker tracker(options.multiStation);
    RequestLoop loop(api, &comInfo, options.link, options.trace);
    loop.AddListener(&tracker);

    // Declared after the loop, so that no scrape reaches the loop once it is gone.
    MetricsEndpoint metrics(&loop, options.link);
    // check starts nothing of what its file names, the metrics server included; run starts it
    // as a front-end of its own, which a reload moves or stops.
    if (options.metrics && in.row->args != CommandArgs::Config) {
        if (!metrics.Start(options.metricsHost, options.metricsPort, &message))
            return Fail(ExitLink, message);
        loop.AddListener(metrics.Answers());
        if (!options.quiet)
            Console::Err(QStringLiteral("dvphost: metrics at %1").arg(metrics.Url()));
    }

    // Under a systemd watchdog the loop itself says it is alive.
    WatchdogKeeper watchdog(WatchdogUsec(), [&loop] { return loop.NowNs(); });
    if (WatchdogUsec() > 0)
        loop.AddListener(&watchdog);

    CatchStopSignals();
    // A reader that went away (poll | head) shows as a failed write, which ends poll quietly.
    std::signal(SIGPIPE, SIG_IGN);

    Session session;
    session.api = &api;
    session.comInfo = &comInfo;
    session.options = &options;
    session.loop = &loop;
    session.tracker = &tracker;
    session.interrupted = &interrupted;
    if (in.row->args == CommandArgs::Config) {
        CatchHangUp();
        session.reloads = &reloads;
    }

    const int code = in.row->run(session, in);
    NotifyStopping(code == ExitOk ? QStringLiteral("stopping")
                                  : QStringLiteral("stopping with exit code %1").arg(code));

    loop.Stop();
    // A link that never opened carried nothing to sum up.
    if (loop.Opened() && !options.quiet) {
        Stats stats = loop.TakeStats();
        stats.cycles = session.cycles;
        stats.heldBackMs = session.heldBackMs;
        const LinkSettings &l = options.link;
        Console::Err(stats.Summary(l.BitsPerChar(), MeasuredBaud(l), l.tcpHost.isEmpty()));
    }
    // What stderr could not take in time, and how much of it was dropped.
    Console::FlushErr(1000);
    return code;
}
