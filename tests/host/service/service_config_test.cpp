// The run's configuration file: what it gives each front-end and the poll, and one line per
// problem, placed where the problem is.
#include "service/service_config.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// The option parser's help (which names a section's keys) needs the application, as dvphost
// has one.
void NeedApplication()
{
    // QCoreApplication takes argc by reference and keeps using argv, so both must stay valid for
    // as long as the application object exists. As plain locals they would dangle once this
    // function returned.
    static int argc = 1;
    static char name[] = "dvphost";
    static char *argv[] = {name, nullptr};
    // A process may hold one application object, and several tests come through here in whatever
    // order the runner picks. The first call creates it and later calls find it. It is never
    // deleted, so it lasts until the process ends.
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// Reads text as though it were a file named line.toml, which is why the expected problems begin
// with that name. A relative tag list is looked up in folder. The caller's error list is handed on
// without being cleared, so a test that counts problems has to pass an empty one.
bool Read(const QByteArray &text, Invocation *in, QStringList *errors,
          const QString &folder = QStringLiteral("/tmp"))
{
    NeedApplication();
    return ReadServiceConfigText(text, QStringLiteral("line.toml"), folder, in, errors);
}

// One faulty file. A null problem means that the first test checks just the count and the
// line:column form. Positions count from 1 and a faulty string is placed at its opening quote: in
// items = ["D1", "d0"] the d0 starts at column 16, and that line is the sixth, hence 6:16.
struct BadCase {
    const char *what;
    const char *text;
    const char *problem;  // the one line expected, in full
};

// clang-format off
const BadCase kBad[] = {
    {"no [line]", "[console]\nhttp = \"127.0.0.1:8080\"\n",
     "line.toml:1:1: no [line] section: the line's link and settings go there (port = "
     "\"/dev/ttyUSB0\", baud = 9600, ...)"},
    {"an unknown key of the line", "[line]\ntcp = \"127.0.0.1:5020\"\nbuad = 9600\nitems = [\"D0\"]\n",
     nullptr},
    {"a flag given a number", "[line]\ntcp = \"127.0.0.1:5020\"\nrtu = 1\nitems = [\"D0\"]\n",
     "line.toml:3:7: rtu takes true or false, not a number"},
    {"a value given a list", "[line]\ntcp = \"127.0.0.1:5020\"\nbaud = [9600]\nitems = [\"D0\"]\n",
     "line.toml:3:8: baud takes a string or a number, not a list"},
    {"a value the option refuses", "[line]\ntcp = \"127.0.0.1:5020\"\nbaud = 9601\nitems = [\"D0\"]\n",
     nullptr},
    {"two links", "[line]\ntcp = \"127.0.0.1:5020\"\nport = \"/dev/ttyUSB0\"\nitems = [\"D0\"]\n",
     nullptr},
    {"the same item twice", "[line]\ntcp = \"127.0.0.1:5020\"\nitems = [\"D0\"]\n[[poll]]\nperiod = \"10s\"\nitems = [\"D1\", \"d0\"]\n",
     "line.toml:6:16: d0 is polled twice (first at 3:10)"},
    {"a period that is no time", "[line]\ntcp = \"127.0.0.1:5020\"\n[[poll]]\nperiod = \"fast\"\nitems = [\"D1\"]\n",
     "line.toml:4:10: period \"fast\": expected a time from 1ms to 24h such as \"200ms\", \"10s\" or \"2min\""},
    {"a period of zero", "[line]\ntcp = \"127.0.0.1:5020\"\n[[poll]]\nperiod = \"0ms\"\nitems = [\"D1\"]\n",
     "line.toml:4:10: period \"0ms\": expected a time from 1ms to 24h such as \"200ms\", \"10s\" or \"2min\""},
    {"a group without items", "[line]\ntcp = \"127.0.0.1:5020\"\n[[poll]]\nperiod = \"1s\"\n",
     "line.toml:3:1: [[poll]] without items (items = [\"D100\", ...])"},
    {"an item that is no address", "[line]\ntcp = \"127.0.0.1:5020\"\nitems = [\"Q7\"]\n", nullptr},
    {"an item that is no string", "[line]\ntcp = \"127.0.0.1:5020\"\nitems = [100]\n",
     "line.toml:3:10: items: an address or tag name is a string, not a number"},
    {"nothing to poll", "[line]\ntcp = \"127.0.0.1:5020\"\n",
     "line.toml:1:1: [line]: nothing to poll: give items = [...] or a tag list (tags = \"tags.csv\")"},
    {"an unknown section", "[line]\ntcp = \"127.0.0.1:5020\"\nitems = [\"D0\"]\n[web]\nhttp = \"x\"\n",
     "line.toml:4:2: unknown section [web] (known: [line], [[poll]], [console], [mqtt], [modbus_server], [metrics])"},
    {"a key outside any section", "baud = 9600\n[line]\ntcp = \"127.0.0.1:5020\"\nitems = [\"D0\"]\n",
     "line.toml:1:1: baud is outside any section: the line's settings go under [line]"},
    {"a console option in the server's section", "[line]\ntcp = \"127.0.0.1:5020\"\nitems = [\"D0\"]\n[modbus_server]\nhttp = \"127.0.0.1:1\"\n",
     nullptr},
    {"a bad console address", "[line]\ntcp = \"127.0.0.1:5020\"\nitems = [\"D0\"]\n[console]\nhttp = \"nowhere\"\n",
     "line.toml:5:1: [console]: http nowhere: expected ADDRESS:PORT, e.g. 127.0.0.1:8080"},
    {"the bridge without a broker", "[line]\ntcp = \"127.0.0.1:5020\"\nitems = [\"D0\"]\n[mqtt]\ntopic-prefix = \"plant\"\n",
     nullptr},
    {"metrics at no port", "[line]\ntcp = \"127.0.0.1:5020\"\nitems = [\"D0\"]\n[metrics]\nlisten = \"127.0.0.1\"\n",
     "line.toml:5:10: listen \"127.0.0.1\": expected ADDRESS:PORT, e.g. 127.0.0.1:9108"},
    {"not TOML", "[line\ntcp = 1\n", nullptr},
    {"a key given twice", "[line]\ntcp = \"127.0.0.1:5020\"\ntcp = \"127.0.0.1:5021\"\n", nullptr},
};
// clang-format on

TEST(ServiceConfig, EachBadFileIsOneLinePlacedAtItsFault)
{
    for (const BadCase &c : kBad) {
        // Fresh for each case, so that the count below is of this file's problems and not of those
        // before it.
        Invocation in;
        QStringList errors;
        EXPECT_FALSE(Read(c.text, &in, &errors)) << c.what;
        // Fatal, because first() below needs a list that isn't empty. A failure here also ends the
        // loop, so later cases don't run.
        ASSERT_EQ(errors.size(), 1) << c.what << ": " << errors.join('\n').toStdString();
        const QString line = errors.first();
        // Line, column, one space, then text that starts at once. This holds for the cases without
        // a full expected line too.
        EXPECT_TRUE(line.contains(QRegularExpression(QStringLiteral("^line\\.toml:\\d+:\\d+: \\S"))))
            << c.what << ": " << line.toStdString();
        // Guards the comparison: a std::string can't be compared with a null pointer.
        if (c.problem) {
            EXPECT_EQ(line.toStdString(), c.problem) << c.what;
        }
    }
}

// Takes up the eight files for which kBad gives no full text, and pins how the line begins plus a
// word it must contain. Wording that belongs to the option parser or the TOML reader can then vary
// without breaking the test.
TEST(ServiceConfig, ProblemsOfTheLineNameTheirKey)
{
    // How much start fixes differs by case. A value of the wrong type is placed at the value (3:7
    // for rtu = 1 in kBad), but one the option itself refuses is placed at the key (3:1 for baud =
    // 9601). For two links just the file name is required, as either key could be blamed.
    const struct {
        const char *text;
        const char *start;  // what the line begins with
        const char *mentions;
    } cases[] = {
        {"[line]\ntcp = \"127.0.0.1:5020\"\nbuad = 9600\nitems = [\"D0\"]\n",
         "line.toml:3:1: unknown key buad in [line]", "baud"},
        {"[line]\ntcp = \"127.0.0.1:5020\"\nbaud = 9601\nitems = [\"D0\"]\n",
         "line.toml:3:1: [line]: baud 9601: not a standard baud rate", "9600"},
        {"[line]\ntcp = \"127.0.0.1:5020\"\nport = \"/dev/ttyUSB0\"\nitems = [\"D0\"]\n",
         "line.toml:", "exactly one of port"},
        {"[line]\ntcp = \"127.0.0.1:5020\"\nitems = [\"D0\"]\n[modbus_server]\nhttp = \"127.0.0.1:1\"\n",
         "line.toml:5:1: unknown key http in [modbus_server]", "listen"},
        {"[line]\ntcp = \"127.0.0.1:5020\"\nitems = [\"Q7\"]\n", "line.toml:3:10: ", "Q7"},
        {"[line]\ntcp = \"127.0.0.1:5020\"\nitems = [\"D0\"]\n[mqtt]\ntopic-prefix = \"plant\"\n",
         "line.toml:4:1: [mqtt]: ", "mqtt"},
        {"[line\ntcp = 1\n", "line.toml:1:", ""},
        {"[line]\ntcp = \"127.0.0.1:5020\"\ntcp = \"127.0.0.1:5021\"\n", "line.toml:3:", "tcp"},
    };
    for (const auto &c : cases) {
        Invocation in;
        QStringList errors;
        EXPECT_FALSE(Read(c.text, &in, &errors)) << c.text;
        // Fatal, since the checks below take the first problem. Unlike the test above, this one
        // doesn't limit how many there are.
        ASSERT_FALSE(errors.isEmpty()) << c.text;
        EXPECT_TRUE(errors.first().startsWith(QLatin1String(c.start))) << errors.first().toStdString();
        EXPECT_TRUE(errors.first().contains(QLatin1String(c.mentions))) << errors.first().toStdString();
    }
}

// Reading goes on past the first problem. The three are the unknown key buad, a string given to
// the flag rtu, and the period "soon". An exact count also shows that no fault brings a second
// message with it, such as a complaint that nothing is polled.
TEST(ServiceConfig, SeveralProblemsAreEachTold)
{
    Invocation in;
    QStringList errors;
    EXPECT_FALSE(Read("[line]\ntcp = \"127.0.0.1:5020\"\nbuad = 9600\nrtu = \"yes\"\n"
                      "[[poll]]\nperiod = \"soon\"\nitems = [\"D0\"]\n",
                      &in, &errors));
    EXPECT_EQ(errors.size(), 3) << errors.join('\n').toStdString();
}

// One file with all the sections, followed to the options each front-end reads. Values differ
// between sections wherever a mix-up could go unnoticed, such as the five port numbers.
TEST(ServiceConfig, GivesEachFrontEndItsCommandsOptionsAndEachItemItsPeriod)
{
    Invocation in;
    QStringList errors;
    const char *text = "[line]\n"
                       "tcp = \"127.0.0.1:5020\"\n"
                       "baud = 19200\n"
                       "offline-probe = 2.5\n"
                       "interval = 200\n"
                       "items = [\"D0:4\", \"M0:8\"]\n"
                       "[[poll]]\n"
                       "name = \"slow\"\n"
                       "period = \"10s\"\n"
                       "items = [\"D100\"]\n"
                       "[console]\n"
                       "http = \"127.0.0.1:8081\"\n"
                       "allow-writes = true\n"
                       "[mqtt]\n"
                       "mqtt = \"127.0.0.1:1884\"\n"
                       "topic-prefix = \"plant/line1\"\n"
                       "[modbus_server]\n"
                       "listen = \"127.0.0.1:5021\"\n"
                       "allow-writes = false\n"
                       "[metrics]\n"
                       "listen = \"127.0.0.1:9108\"\n";
    ASSERT_TRUE(Read(text, &in, &errors)) << errors.join('\n').toStdString();
    EXPECT_EQ(in.options.link.baud, 19200);
    // offline-probe is written in seconds and stored in milliseconds, so 2.5 becomes 2500.
    // interval is in milliseconds already and stays 200.
    EXPECT_EQ(in.command.poll.offlineProbeMs, 2500);
    EXPECT_EQ(in.command.poll.intervalMs, 200);
    // D0:4 and M0:8 count as one item each, however many addresses they span. With D100 from the
    // [[poll]] table that makes three, in file order, so D100 is at index 2.
    ASSERT_EQ(in.items.size(), 3);
    EXPECT_EQ(in.items.at(2).address.index, 100);
    const RunOptions &run = in.command.run;
    // Runs parallel to in.items: one period for each item, at the same index. Items of [line] have
    // 0, meaning every cycle, and D100 has its group's 10 s.
    EXPECT_EQ(run.periodsMs, (QList<qint64>{0, 0, 10000}));
    // The single [[poll]] table is the second of two groups, so its label, items and line are read
    // at index 1.
    ASSERT_EQ(run.groups.size(), 2);
    EXPECT_EQ(run.groups.at(1).label, QStringLiteral("slow"));
    // A group refers to its items by index into in.items, not by address: 2 is D100. Reordering
    // the items without renumbering the groups would break this.
    EXPECT_EQ(run.groups.at(1).items, QList<int>{2});
    EXPECT_EQ(run.groups.at(1).line, 7);
    EXPECT_TRUE(run.console && run.mqtt && run.modbusServer && run.metrics);
    EXPECT_EQ(in.command.serve.httpPort, 8081);
    // allow-writes appears in two sections with opposite values. True must reach the console and
    // false the Modbus server, so neither section may set the other's flag.
    EXPECT_TRUE(in.command.serve.allowWrites);
    EXPECT_EQ(in.command.bridge.port, 1884);
    EXPECT_EQ(in.command.bridge.topicPrefix, QStringLiteral("plant/line1"));
    EXPECT_EQ(in.command.gateway.port, 5021);
    EXPECT_FALSE(in.command.gateway.allowWrites);
    EXPECT_EQ(run.metricsPort, 9108);
    // [metrics] is --metrics (which run starts as a front-end of its own).
    EXPECT_TRUE(in.options.metrics);
    // The metrics port is held twice, in the run options and in the general ones, and the two must
    // agree.
    EXPECT_EQ(in.options.metricsPort, 9108);
}

TEST(ServiceConfig, TagsComeFromTheFilesFolderAndGroupedOnesLeaveTheEveryCycleList)
{
    // The folder and its contents are deleted when dir goes out of scope, so it has to outlive the
    // reading below.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile tags(dir.filePath(QStringLiteral("tags.csv")));
    ASSERT_TRUE(tags.open(QIODevice::WriteOnly));
    tags.write("name,address,type,scale,offset,unit,description\n"
               "Tank.Level,D100,u16,0.1,0,m,\n"
               "Pump.Speed,D200,u16,1,0,rpm,\n"
               "Ambient,D300,u16,1,0,C,\n");
    // Writes are buffered until the file is closed or flushed. Without this the reader, which
    // opens the file by name, could find it empty.
    tags.close();
    Invocation in;
    QStringList errors;
    // The group names a tag, not an address, so the tag list has to be loaded before the group's
    // items can be resolved.
    ASSERT_TRUE(Read("[line]\ntcp = \"127.0.0.1:5020\"\ntags = \"tags.csv\"\n"
                     "[[poll]]\nperiod = \"1min\"\nitems = [\"Ambient\"]\n",
                     &in, &errors, dir.path()))
        << errors.join('\n').toStdString();
    // Three and not four: Ambient comes from the tag list and is named again by the group, yet it
    // gives one item.
    ASSERT_EQ(in.items.size(), 3);
    EXPECT_EQ(in.items.at(0).view.tag, QStringLiteral("Tank.Level"));
    EXPECT_EQ(in.items.at(2).view.tag, QStringLiteral("Ambient"));
    // The two ungrouped tags are polled every cycle (0). Ambient has its group's 1min, which is
    // 60000 ms.
    EXPECT_EQ(in.command.run.periodsMs, (QList<qint64>{0, 0, 60000}));
    // The path is stored joined to the configuration's folder, not as the bare name written in the
    // file.
    EXPECT_EQ(in.options.tagsFile, dir.filePath(QStringLiteral("tags.csv")));
}

// A period is a plain decimal number with a unit, from 1 ms to 24 h, and spaces around either part
// are allowed. Refused are 0.4ms and 25h for their range, 10 for lacking a unit, -1s for its sign,
// and 1e3ms although an exponent would make it 1000 ms.
TEST(ServiceConfig, PeriodsInTheirUnits)
{
    const struct {
        const char *text;
        qint64 ms;  // -1: refused
    } cases[] = {
        {"200ms", 200}, {"10s", 10000}, {"1.5s", 1500}, {"2min", 120000}, {"1h", 3600000},
        {" 5 s ", 5000}, {"0.4ms", -1}, {"25h", -1}, {"10", -1}, {"-1s", -1}, {"1e3ms", -1},
        {"99999999999s", -1},
    };
    for (const auto &c : cases) {
        qint64 ms = -1;
        const bool ok = ParsePeriod(QLatin1String(c.text), &ms);
        // ms counts just when the parse succeeded. A refusal is turned into -1 here, so the test
        // doesn't depend on what ParsePeriod leaves in ms.
        EXPECT_EQ(ok ? ms : -1, c.ms) << c.text;
    }
}

TEST(ServiceConfig, AFileTooLargeOrMissingIsRefusedUnread)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString big = dir.filePath(QStringLiteral("big.toml"));
    QFile f(big);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // One byte over the limit, the smallest size that must be refused. The content is a single
    // TOML comment, so the size is what has to be reported, not a syntax error.
    f.write(QByteArray(kConfigMaxBytes + 1, '#'));
    f.close();
    // Needed here because ReadServiceConfig is called directly, not through Read, which would have
    // done it.
    NeedApplication();
    Invocation in;
    QStringList errors;
    EXPECT_FALSE(ReadServiceConfig(big, &in, &errors));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.first().contains(QLatin1String("larger than"))) << errors.first().toStdString();
    // Emptied so that the count of one below belongs to the missing file alone.
    errors.clear();
    EXPECT_FALSE(ReadServiceConfig(dir.filePath(QStringLiteral("none.toml")), &in, &errors));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.first().contains(QLatin1String("cannot read"))) << errors.first().toStdString();
}

}  // namespace

// A reload keeps a front-end whose section reads the same: the same meaning is the same text
// (the keys' order, comments, a flag given false), another value or another line's items are
// not mistaken for a change or for none.
TEST(ServiceConfig, EachSectionReadsTheSameWhenItMeansTheSame)
{
    const char *line = "[line]\ntcp = \"127.0.0.1:5020\"\nitems = [\"D0\"]\n";
    const char *base = "[console]\nhttp = \"127.0.0.1:8081\"\nallow-writes = true\n"
                       "[mqtt]\nmqtt = \"127.0.0.1:1884\"\ntopic-prefix = \"p\"\n"
                       "[modbus_server]\nlisten = \"127.0.0.1:5021\"\n"
                       "[metrics]\nlisten = \"127.0.0.1:9108\"\n";
    struct Case {
        const char *what;
        const char *line;
        const char *sections;
        QStringList changed;
    };
    // clang-format off
    const Case cases[] = {
        {"the same file", line, base, {}},
        {"keys in another order, comments, a flag given false",
         "[line]\nitems = [\"D0\"]\ntcp = \"127.0.0.1:5020\"\n",
         "[modbus_server]\nallow-writes = false\nlisten = \"127.0.0.1:5021\"\n"
         "[console]\nallow-writes = true # writes\nhttp = \"127.0.0.1:8081\"\n"
         "[metrics]\nlisten = \"127.0.0.1:9108\"\n"
         "[mqtt]\ntopic-prefix = \"p\"\nmqtt = \"127.0.0.1:1884\"\n", {}},
        {"other items", "[line]\ntcp = \"127.0.0.1:5020\"\nitems = [\"D0\", \"D7\"]\n", base, {}},
        {"one value of each", line,
         "[console]\nhttp = \"127.0.0.1:8082\"\nallow-writes = true\n"
         "[mqtt]\nmqtt = \"127.0.0.1:1884\"\ntopic-prefix = \"q\"\n"
         "[modbus_server]\nlisten = \"127.0.0.1:5021\"\nallow-writes = true\n"
         "[metrics]\nlisten = \"127.0.0.1:9109\"\n",
         {"console", "metrics", "modbus_server", "mqtt"}},
    };
    // clang-format on
    Invocation first;
    QStringList errors;
    ASSERT_TRUE(Read(QByteArray(line) + base, &first, &errors)) << errors.join('\n').toStdString();
    // Maps a section's name to a text that stands for its meaning. [line] is not among the keys,
    // which is why other items change nothing here.
    const QMap<QString, QString> before = first.command.run.sections;
    EXPECT_EQ(before.keys(), (QStringList{"console", "metrics", "modbus_server", "mqtt"}));
    for (const Case &c : cases) {
        Invocation in;
        ASSERT_TRUE(Read(QByteArray(c.line) + c.sections, &in, &errors))
            << c.what << ": " << errors.join('\n').toStdString();
        QStringList changed;
        // A QMap is walked in key order, so changed comes out alphabetically and the expected
        // lists must be written that way.
        for (auto it = before.constBegin(); it != before.constEnd(); ++it) {
            if (in.command.run.sections.value(it.key()) != it.value())
                changed << it.key();
        }
        EXPECT_EQ(changed, c.changed) << c.what;
    }
}
