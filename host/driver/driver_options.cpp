/*
 * Translates the host's options into option/value pairs and hands them to the loaded driver one by
 * one. It needs a DriverApi that Load has filled. A driver without the option export passes only
 * if nothing explicitly asked for depends on it.
 */
#include "driver_options.h"

#include "wire/rtu_line.h"

bool ApplyDriverOptions(const DriverApi &api, const HostOptions &o, QString *error)
{
    if (!api.SetDriverOption) {
        // A time plan that is merely the default does not count as asked for, hence planGiven.
        if (o.rtu || o.modbusTcp || (o.timePlan && o.planGiven)) {
            *error = QStringLiteral("the driver has no SetDriverOption export: it cannot do %1 "
                                    "(use a newer libdvpdriver, or leave the option out)")
                         .arg(o.rtu         ? QStringLiteral("--rtu")
                              : o.modbusTcp ? QStringLiteral("--modbus-tcp")
                                            : QStringLiteral("--plan time"));
            return false;
        }
        return true;
    }
    // The bounds keep the value above zero and within int32_t, which the cast below relies on.
    const qint64 charNs =
        qBound<qint64>(1, CharTimeNs(o.link.baud, o.link.BitsPerChar()), 1000000000);
    const struct {
        int32_t option, value;
        const char *what;
    } settings[] = {
        {DriverOptionFraming,
         o.modbusTcp ? DriverFramingModbusTcp
         : o.rtu     ? DriverFramingRtu
                     : DriverFramingAscii,
         o.modbusTcp ? "--modbus-tcp" : "--rtu"},
        {DriverOptionReadPlan, o.timePlan ? DriverPlanTime : DriverPlanSpans, "--plan"},
        {DriverOptionCharTimeNs, int32_t(charNs), "--baud"},
        {DriverOptionTurnaroundUs, int32_t(o.turnaroundMs * 1000), "--turnaround"},
    };
    // Stops at the first refusal; settings accepted before it stay in force in the driver.
    for (const auto &s : settings) {
        if (api.SetDriverOption(s.option, s.value) != 1) {
            *error = QStringLiteral("the driver refused %1 (option %2, value %3)")
                         .arg(QLatin1String(s.what))
                         .arg(s.option)
                         .arg(s.value);
            return false;
        }
    }
    return true;
}
