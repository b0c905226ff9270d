#include "run.h"

#include "console.h"
#include "exit_codes.h"
#include "front_end.h"
#include "gateway/gateway.h"
#include "line_budget.h"
#include "mqtt/bridge.h"
#include "web/serve.h"

namespace {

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

// Where the metrics front-end attaches once dvphost has one: the section is read and checked,
// and said to be waiting for it.
void StartMetricsHook(const RunOptions &run)
{
    if (run.metrics)
        Console::Err(QStringLiteral("dvphost: [metrics] listen %1:%2 read; this dvphost serves "
                                    "no metrics yet, so nothing listens there")
                         .arg(run.metricsHost)
                         .arg(run.metricsPort));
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
    QList<FrontEndMaker> makers;
    if (run.console)
        makers << ConsoleMaker(in.command.serve);
    if (run.mqtt)
        makers << BridgeMaker(in.command.bridge);
    if (run.modbusServer)
        makers << GatewayMaker(in.command.gateway);
    if (makers.isEmpty())
        Console::Err(QStringLiteral("dvphost: %1: no front-end section ([console], [mqtt], "
                                    "[modbus_server]): the line is polled and nothing serves it")
                         .arg(run.configPath));
    StartMetricsHook(run);
    PollSettings settings = PollSettingsOf(s, in.command.poll);
    settings.periodsMs = run.periodsMs;
    const FrontEndsEnd end = RunFrontEnds(s, in.items, settings, makers);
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
