#include "run.h"

#include "console.h"
#include "driver/request_limits.h"
#include "exit_codes.h"
#include "front_end.h"
#include "gateway/gateway.h"
#include "line_budget.h"
#include "metrics_front_end.h"
#include "mqtt/bridge.h"
#include "mqtt/bridge_points.h"
#include "web/serve.h"

#include <QCoreApplication>
#include <QProcess>

namespace {

// The most a reload waits for its file's periods to be measured.
const int kReloadCheckMs = 20000;

// The budget, and the groups whose periods the line cannot serve told; false then.
bool Budget(Session &s, const Invocation &in, bool starts, LineBudget *budget)
{
    *budget = MeasureBudget(s, in);
    const QStringList problems = PeriodProblems(*budget, in);
    for (const QString &p : problems)
        Console::Err(p);
    if (!problems.isEmpty()) {
        Console::Err(QStringLiteral("dvphost: %1: %2 period(s) the line cannot serve%3")
                         .arg(in.command.run.configPath)
                         .arg(problems.size())
                         .arg(starts ? QStringLiteral("; nothing started (dvphost check %1 "
                                                      "shows the budget)")
                                           .arg(in.command.run.configPath)
                                     : QString()));
        return false;
    }
    return true;
}

// What of the line a reload cannot change without closing it: the link and the driver's
// settings.
QString LineKey(const HostOptions &o)
{
    const LinkSettings &l = o.link;
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9")
        .arg(l.Describe(), QString::number(l.rtu), QString::number(l.responseTimeoutMs),
             QString::number(l.charTimeoutMs), QString::number(o.station),
             QString::number(o.retries), QString::number(o.perRequest),
             QString::number(o.multiStation), QString::number(o.forward))
        + QStringLiteral("|%1|%2|%3|%4|%5|%6")
              .arg(QString::number(o.rtu), QString::number(o.modbusTcp),
                   QString::number(o.timePlan), QString::number(o.turnaroundMs),
                   QString::number(o.force), QString::number(int(o.wordOrder)));
}

QStringList FrontEndNames(const RunOptions &run)
{
    QStringList names;
    if (run.console)
        names << QStringLiteral("console");
    if (run.mqtt)
        names << QStringLiteral("mqtt");
    if (run.modbusServer)
        names << QStringLiteral("modbus_server");
    if (run.metrics)
        names << QStringLiteral("metrics");
    return names;
}

FrontEndSet SetOf(Session &s, const Invocation &in)
{
    const RunOptions &run = in.command.run;
    FrontEndSet set;
    set.items = in.items;
    set.settings = PollSettingsOf(s, in.command.poll);
    set.settings.periodsMs = run.periodsMs;
    auto add = [&set, &run](const QString &section, const FrontEndMaker &make) {
        set.makers << FrontEndEntry{section, run.sections.value(section), make};
    };
    if (run.console)
        add(QStringLiteral("console"), ConsoleMaker(in.command.serve));
    if (run.mqtt)
        add(QStringLiteral("mqtt"), BridgeMaker(in.command.bridge));
    if (run.modbusServer)
        add(QStringLiteral("modbus_server"), GatewayMaker(in.command.gateway));
    if (run.metrics)
        add(QStringLiteral("metrics"), MetricsMaker(run.metricsHost, run.metricsPort));
    return set;
}

// A reloaded file's periods measured against the line as at the start. The driver's read list
// is the running line's, so `check` measures them in a process of its own (this dvphost, with
// the same driver); its lines about the file are passed on. False when a period is below what
// the line can serve, or the check could not be made.
bool ReloadPeriodsFit(Session &s, const QString &path, const QString &keeps)
{
    QStringList args;
    if (!s.options->driverPath.isEmpty())
        args << QStringLiteral("--driver") << s.options->driverPath;
    // After --, the path is the file's whatever it starts with.
    args << QStringLiteral("--") << QStringLiteral("check") << path;
    QProcess check;
    check.setProcessChannelMode(QProcess::SeparateChannels);
    // Its budget table is for a person at a terminal: only its lines about the file count.
    check.setStandardOutputFile(QProcess::nullDevice());
    // It is not the service: systemd hears from this process only.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID", "LISTEN_FDS",
                             "LISTEN_PID", "LISTEN_FDNAMES"})
        env.remove(QLatin1String(name));
    check.setProcessEnvironment(env);
    check.start(QCoreApplication::applicationFilePath(), args);
    bool finished = check.waitForStarted(kReloadCheckMs) && check.waitForFinished(kReloadCheckMs);
    if (!finished) {
        check.kill();
        check.waitForFinished(1000);
    }
    const QStringList lines = QString::fromUtf8(check.readAllStandardError())
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines)
        Console::Err(line);
    if (finished && check.exitStatus() == QProcess::NormalExit && check.exitCode() == ExitOk)
        return true;
    if (finished && check.exitStatus() == QProcess::NormalExit && check.exitCode() == ExitUsage) {
        Console::Err(QStringLiteral("dvphost: SIGHUP: %1: a period the line cannot serve (dvphost "
                                    "check %1 shows the budget)%2")
                         .arg(path, keeps));
        return false;
    }
    Console::Err(QStringLiteral("dvphost: SIGHUP: %1: the periods could not be measured (%2)%3")
                     .arg(path,
                          finished ? QStringLiteral("dvphost check ended with %1")
                                         .arg(check.exitCode())
                                   : check.errorString(),
                          keeps));
    return false;
}

// SIGHUP: the file read again. Only what can change on the open line is taken; anything else,
// or a file that fails to load, leaves the running configuration, and says why.
bool ReadReload(Session &s, const Invocation &running, FrontEndSet *next)
{
    const QString path = running.command.run.configPath;
    Invocation in;
    in.row = running.row;
    in.commandName = running.commandName;
    in.options.driverPath = running.options.driverPath;
    in.options.trace = running.options.trace;
    in.options.quiet = running.options.quiet;
    QStringList problems;
    const QString keeps = QStringLiteral("; the running configuration stays");
    if (!running.command.run.read || !running.command.run.read(path, &in, &problems)) {
        Console::Err(QStringLiteral("dvphost: SIGHUP: %1: %2 problem(s)%3")
                         .arg(path)
                         .arg(problems.size())
                         .arg(keeps));
        for (const QString &p : problems)
            Console::Err(p);
        return false;
    }
    if (LineKey(in.options) != LineKey(*s.options)) {
        Console::Err(QStringLiteral("dvphost: SIGHUP: %1: the link or the driver's settings of "
                                    "[line] changed, which takes a restart (a reload takes the "
                                    "items, tags, interval, offline-probe, [[poll]] and the "
                                    "front-end sections)%2")
                         .arg(path, keeps));
        return false;
    }
    QList<VarAddress> reads;
    for (const Item &item : in.items)
        reads.append(item.address);
    QString message;
    if (!CheckRequestLimits(in.options, reads, &message)) {
        Console::Err(QStringLiteral("dvphost: SIGHUP: %1: %2%3").arg(path, message, keeps));
        return false;
    }
    QList<BridgePoint> points;
    if (in.command.run.mqtt && !BridgePointsOf(in.command.bridge, in.items, &points, &message)) {
        Console::Err(QStringLiteral("dvphost: SIGHUP: %1: bridge: %2%3").arg(path, message, keeps));
        return false;
    }
    if (!ReloadPeriodsFit(s, path, keeps))
        return false;
    *next = SetOf(s, in);
    Console::Err(QStringLiteral("dvphost: SIGHUP: %1 reloaded: %2 items; %3")
                     .arg(path)
                     .arg(in.items.size())
                     .arg(FrontEndNames(in.command.run).join(QStringLiteral(", "))));
    return true;
}

}  // namespace

int RunService(Session &s, const Invocation &in)
{
    const RunOptions &run = in.command.run;
    LineBudget budget;
    if (!Budget(s, in, true, &budget))
        return ExitUsage;
    const QString warning = OverBudgetWarning(budget);
    if (!warning.isEmpty())
        Console::Err(QStringLiteral("dvphost: %1").arg(warning));
    const FrontEndSet set = SetOf(s, in);
    if (!run.console && !run.mqtt && !run.modbusServer)
        Console::Err(QStringLiteral("dvphost: %1: no front-end section ([console], [mqtt], "
                                    "[modbus_server]): the line is polled and nothing serves it")
                         .arg(run.configPath));
    const FrontEndsEnd end =
        RunFrontEnds(s, set, [&s, &in](FrontEndSet *next) { return ReadReload(s, in, next); });
    if (end.failedToStart)
        return end.exitCode;
    if (LinkLostExit(s) == ExitLink)
        return ExitLink;
    // SIGTERM and Ctrl-C are how a service is told to stop: a clean end.
    if (end.interrupted)
        return ExitOk;
    return end.exitCode;
}

int RunCheck(Session &s, const Invocation &in)
{
    LineBudget budget;
    const bool fits = Budget(s, in, false, &budget);
    Console::Out(QStringLiteral("%1: %2 items on %3")
                     .arg(in.command.run.configPath)
                     .arg(in.items.size())
                     .arg(s.options->link.Describe()));
    for (const QString &line : BudgetLines(budget))
        Console::Out(line);
    const QString warning = OverBudgetWarning(budget);
    if (!warning.isEmpty())
        Console::Err(QStringLiteral("dvphost: %1").arg(warning));
    return fits ? ExitOk : ExitUsage;
}
