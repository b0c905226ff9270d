// dvpsim's command line: what it accepts and the one-line errors it gives.
#include "options.h"
#include "test_app.h"

#include <gtest/gtest.h>

using namespace dvpsim;

namespace {

ParseOutcome Parse(const QStringList &args, Options *o, QString *msg)
{
    dvpsim_test::EnsureApp();
    return ParseCommandLine(QStringList() << QStringLiteral("dvpsim") << args, o, msg);
}

TEST(Options, AcceptedCommandLines)
{
    Options o;
    QString msg;
    ASSERT_EQ(Parse({"--tcp", "0", "--stations", "1,2,5-7", "--max-bits", "64", "--max-registers",
                     "20", "--fault", "drop=0.1,delay=0.2", "--seed", "9", "--delay-ms", "300",
                     "--live", "--pace", "9600", "--forward"},
                    &o, &msg),
              ParseOutcome::Run)
        << msg.toStdString();
    EXPECT_EQ(o.link, LinkKind::Tcp);
    EXPECT_EQ(o.tcpPort, 0);
    EXPECT_EQ(o.listenAddress, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(o.stations, (QList<int>{1, 2, 5, 6, 7}));
    EXPECT_EQ(o.limits.maxBits, 64);
    EXPECT_EQ(o.limits.maxRegisters, 20);
    EXPECT_EQ(o.faults.rate[int(Fault::Delay)], 0.2);
    EXPECT_EQ(o.seed, 9u);
    EXPECT_EQ(o.delayMs, 300);
    EXPECT_TRUE(o.live);
    EXPECT_TRUE(o.forward);
    EXPECT_EQ(o.paceBaud, 9600);

    ASSERT_EQ(Parse({"--port", "/dev/ttyUSB0", "--baud", "19200", "--data-bits", "8", "--parity",
                     "none", "--stop-bits", "2"},
                    &o, &msg),
              ParseOutcome::Run)
        << msg.toStdString();
    EXPECT_EQ(o.link, LinkKind::Serial);
    EXPECT_EQ(o.serial.baud, 19200);
    EXPECT_EQ(o.serial.dataBits, 8);
    EXPECT_EQ(o.serial.parity, QStringLiteral("none"));
    EXPECT_EQ(o.serial.stopBits, 2);

    ASSERT_EQ(Parse({"--pty"}, &o, &msg), ParseOutcome::Run);
    EXPECT_EQ(o.stations, QList<int>{1});
    EXPECT_EQ(o.limits.maxBits, 255);
    EXPECT_EQ(o.limits.maxRegisters, 100);
    EXPECT_FALSE(o.faults.any());

    ASSERT_EQ(Parse({"--modbus-tcp", "1502", "--listen", "::1", "--turnaround", "5"}, &o, &msg),
              ParseOutcome::Run)
        << msg.toStdString();
    EXPECT_EQ(o.link, LinkKind::Tcp);
    EXPECT_TRUE(o.modbusTcp);
    EXPECT_EQ(o.tcpPort, 1502);
    EXPECT_EQ(o.listenAddress, QStringLiteral("::1"));
    EXPECT_EQ(o.turnaroundMs, 5);

    EXPECT_EQ(Parse({"--help"}, &o, &msg), ParseOutcome::Help);
    EXPECT_TRUE(msg.contains(QStringLiteral("--init")));
    EXPECT_TRUE(msg.contains(QStringLiteral("D100=1234")));
}

TEST(Options, DvphostsSpellings)
{
    Options o;
    QString msg;
    // dvphost's short serial options and parity letters mean the same here.
    ASSERT_EQ(
        Parse({"--port", "/dev/ttyUSB0", "-b", "19200", "-d", "8", "-P", "n", "-s", "2"}, &o, &msg),
        ParseOutcome::Run)
        << msg.toStdString();
    EXPECT_EQ(o.serial.baud, 19200);
    EXPECT_EQ(o.serial.dataBits, 8);
    EXPECT_EQ(o.serial.parity, QStringLiteral("none"));
    EXPECT_EQ(o.serial.stopBits, 2);
    EXPECT_EQ(Parse({"-V"}, &o, &msg), ParseOutcome::Version);
    EXPECT_EQ(Parse({"-h"}, &o, &msg), ParseOutcome::Help);
    ASSERT_EQ(Parse({"--tcp", "0", "--shared-bus"}, &o, &msg), ParseOutcome::Run);
    EXPECT_TRUE(o.sharedBus);

    // Unknown options in dvphost's style, with the nearest name.
    const struct {
        QStringList args;
        const char *message;
    } unknown[] = {
        {{"--pty", "-v"}, "unknown option -v (did you mean -V?)"},
        {{"--pty", "--staton", "1"}, "unknown option --staton (did you mean --stations?)"},
        {{"--station", "1"}, "unknown option --station (did you mean --stations?)"},
        {{"--pty", "--help-all"}, "unknown option --help-all (see --help)"},
        {{"--tcp", "0", "--fault", "drop=0.1", "--seeed", "3"},
         "unknown option --seeed (did you mean --seed?)"},
    };
    for (const auto &u : unknown) {
        EXPECT_EQ(Parse(u.args, &o, &msg), ParseOutcome::Error);
        EXPECT_EQ(msg.toStdString(), u.message);
    }
    EXPECT_EQ(Parse({"--port", "/dev/ttyS0", "-b", "x"}, &o, &msg), ParseOutcome::Error);
    EXPECT_TRUE(msg.startsWith(QStringLiteral("--baud"))) << msg.toStdString();
}

TEST(Options, RejectedCommandLines)
{
    const QList<QStringList> rows = {
        {},
        {"--pty", "--tcp", "0"},
        {"--tcp", "65536"},
        {"--tcp", "x"},
        {"--tcp", "0", "--listen", "nowhere"},
        {"--pty", "--listen", "127.0.0.1"},
        {"--pty", "--baud", "9600"},
        {"--port", "/dev/ttyS0", "--parity", "mark"},
        {"--port", "/dev/ttyS0", "--data-bits", "9"},
        {"--pty", "--stations", "0"},
        {"--pty", "--stations", "1,1"},
        {"--pty", "--stations", "3-1"},
        {"--pty", "--max-bits", "0"},
        {"--pty", "--max-registers", "126"},
        {"--pty", "--fault", "drop=2"},
        {"--pty", "--seed", "-1"},
        {"--pty", "--live-interval", "100"},
        {"--pty", "--bogus"},
        {"--pty", "extra"},
        {"--pty", "--shared-bus"},
        {"--modbus-tcp", "0", "--shared-bus"},
        {"--pty", "-v"},
        {"--modbus-tcp", "0", "--tcp", "0"},
        {"--modbus-tcp", "65536"},
        {"--modbus-tcp", "0", "--rtu"},
        {"--modbus-tcp", "0", "--forward"},
        {"--modbus-tcp", "0", "--pace", "9600"},  // no baud on Modbus TCP
        {"--modbus-tcp", "0", "--baud", "9600"},
    };
    for (const QStringList &args : rows) {
        Options o;
        QString msg;
        EXPECT_EQ(Parse(args, &o, &msg), ParseOutcome::Error) << args.join(' ').toStdString();
        EXPECT_FALSE(msg.isEmpty());
        EXPECT_FALSE(msg.trimmed().contains(QLatin1Char('\n'))) << msg.toStdString();
    }
}

}  // namespace
