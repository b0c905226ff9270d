#include "scan.h"

#include "console.h"
#include "exit_codes.h"
#include "wire/serial_link.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QStringList>
#include <QWaitCondition>

namespace {

// The line settings a DVP and its usual peers are set to, the Delta default first.
const int kBauds[] = {9600, 19200, 38400, 57600, 115200};
const struct {
    int dataBits;
    char parity;
    int stopBits;
} kFramings[] = {{7, 'E', 1}, {7, 'O', 1}, {8, 'N', 1}, {8, 'E', 1},
                 {8, 'O', 1}, {7, 'E', 2}, {8, 'N', 2}};

struct Answer {
    int station = 0;
    double ms = 0;
    int code = 0;       // 1 a good reply; otherwise a reply that did not check out
    QString reason;     // what was wrong with it, in words
    QString value;      // the probe's value, for a good reply
    QString setting;    // the line setting it answered at
    bool late = false;  // a good station's answer that came after its probe's timeout
};

// Follows the probes on the communication thread: when each went out and how it ended.
class ScanListener : public LoopListener {
public:
    ScanListener() { clock.start(); }

    void OnFrameSent(const PlcVar &job) override
    {
        QMutexLocker lock(&mutex);
        sentAtNs.insert(job.station, clock.nsecsElapsed());
        sentOrder.append(job.station);
        if (sentOrder.size() > 3)
            sentOrder.removeFirst();
    }
    void OnRetired(const PlcVar &finished, int code, const TryReport &last) override
    {
        QMutexLocker lock(&mutex);
        Answer a;
        a.station = finished.station;
        a.code = code;
        a.ms =
            (clock.nsecsElapsed() - sentAtNs.value(finished.station, clock.nsecsElapsed())) / 1e6;
        if (!IsGoodResult(code))
            a.reason = ReasonText(last.diagnosis);
        // A reply from the station asked just before this one is that station's answer,
        // come after its probe gave up: a slow station, not a stranger on the line.
        const int from = last.diagnosis.gotStation;
        const int asked = sentOrder.lastIndexOf(finished.station);
        if (last.diagnosis.kind == ReplyKind::WrongStation && asked > 0
            && sentOrder.at(asked - 1) == from && sentAtNs.contains(from)) {
            a.station = from;
            a.late = true;
            a.ms = (clock.nsecsElapsed() - sentAtNs.value(from)) / 1e6;
        }
        results.append(a);
        changed.wakeAll();
    }
    void OnLateReply(int station, double ms) override
    {
        QMutexLocker lock(&mutex);
        Answer a;
        a.station = station;
        a.late = true;
        a.ms = ms;
        lateOnes.append(a);
        changed.wakeAll();
    }
    // Results since the last call; waits up to ms for one.
    QList<Answer> Take(int ms)
    {
        QMutexLocker lock(&mutex);
        if (results.isEmpty())
            changed.wait(&mutex, ulong(ms));
        QList<Answer> out;
        out.swap(results);
        return out;
    }
    // Late answers since the last call: they finish no probe.
    QList<Answer> TakeLate()
    {
        QMutexLocker lock(&mutex);
        QList<Answer> out;
        out.swap(lateOnes);
        return out;
    }

private:
    QMutex mutex;
    QWaitCondition changed;
    QElapsedTimer clock;
    QMap<int, qint64> sentAtNs;
    QList<int> sentOrder;  // the last stations asked, oldest first
    QList<Answer> results;
    QList<Answer> lateOnes;
};

QString SettingText(const LinkSettings &l)
{
    return QStringLiteral("%1 %2%3%4")
        .arg(l.baud)
        .arg(l.dataBits)
        .arg(QChar(l.parity))
        .arg(l.stopBits);
}

// The progress bar lives on stderr, and only on a terminal.
class Progress {
public:
    explicit Progress(int total) : total(total), live(Console::StderrIsTerminal())
    {
        clock.start();
    }

    void Show(int done, int found, const QString &setting)
    {
        if (!live)
            return;
        const int width = 30;
        const int filled = total > 0 ? int(qint64(done) * width / total) : width;
        const qint64 leftS = done > 0 ? clock.elapsed() * (total - done) / done / 1000 : 0;
        Console::ErrRaw(
            QStringLiteral("\r[%1%2] %3/%4 stations  %5 found  %6 s left  %7\x1b[K")
                .arg(QString(filled, QLatin1Char('#')), QString(width - filled, QLatin1Char('.')))
                .arg(done)
                .arg(total)
                .arg(found)
                .arg(leftS)
                .arg(setting));
    }
    void Clear()
    {
        if (live)
            Console::ErrRaw(QStringLiteral("\r\x1b[K"));
    }

private:
    const int total;
    const bool live;
    QElapsedTimer clock;
};

// One pass over the stations at one line setting. Returns false when the link failed.
bool ScanPass(Session &s, const LinkSettings &link, const VarAddress &probe,
              const QList<int> &stations, Progress &progress, int doneBefore, QList<Answer> *found,
              bool *interrupted, QString *error)
{
    RequestLoop loop(*s.api, s.comInfo, link, false);
    ScanListener listener;
    loop.AddListener(&listener);
    if (!loop.Start(error, s.interrupted)) {
        if (*s.interrupted) {
            *interrupted = true;
            return true;
        }
        return false;
    }
    // Only a real serial line has settings worth naming.
    const QString setting =
        link.tcpHost.isEmpty() && !IsPseudoTerminal(link.port) ? SettingText(link) : QString();
    for (const int station : stations) {
        PlcVar v;
        v.clientKind = KindOnceRead;
        v.clientId = station;
        v.ownerNode = 1;
        v.areaType = probe.areaType;
        v.addressText = DriverAddressText(probe.areaType, probe.index);
        v.station = station;
        v.count = TransferCount(probe.areaType, 1);
        s.api->AddListOnceReadVar(&v, 0);
    }
    loop.Wake();
    // Each probe ends within its timeout; a scan that stops moving for far longer is stuck.
    const qint64 stallMs =
        qint64(s.options->retries + 1) * (link.responseTimeoutMs + 2 * link.charTimeoutMs + 200) * 4
        + 3000;
    QElapsedTimer sinceLast;
    sinceLast.start();
    int done = 0;
    QSet<int> saidLate;  // a slow station is named once a pass, however it was heard
    while (done < stations.size()) {
        if (*s.interrupted) {
            *interrupted = true;
            break;
        }
        if (loop.LinkLost(error))
            return false;
        if (sinceLast.elapsed() > stallMs) {
            *error =
                QStringLiteral("no probe finished within %1 ms; the scan stopped").arg(stallMs);
            return false;
        }
        QList<Answer> batch = listener.Take(100);
        const int finished = int(batch.size());
        batch += listener.TakeLate();
        for (int i = 0; i < batch.size(); ++i) {
            Answer a = batch.at(i);
            sinceLast.restart();
            done += i < finished ? 1 : 0;
            if (a.late && saidLate.contains(a.station))
                continue;
            if (a.late)
                saidLate.insert(a.station);
            else if (IsSilenceResult(a.code))
                continue;
            a.setting = setting;
            QString line = QStringLiteral("station %1").arg(a.station);
            if (!setting.isEmpty())
                line += QStringLiteral(" at %1").arg(setting);
            if (a.late) {
                line = QStringLiteral("station %1 answered after %2 ms, beyond the scan's %3 ms: "
                                      "raise --timeout")
                           .arg(a.station)
                           .arg(a.ms, 0, 'f', 0)
                           .arg(link.responseTimeoutMs);
                if (!setting.isEmpty())
                    line += QStringLiteral(" (at %1)").arg(setting);
            } else if (IsGoodResult(a.code)) {
                QByteArray bytes;
                s.api->GetRegisterData(QString(), probe.areaType,
                                       DriverAddressText(probe.areaType, probe.index), a.station,
                                       bytes, TransferCount(probe.areaType, 1));
                a.value = QString::number(DecodeValues(probe.areaType, bytes, 1).value(0));
                line += QStringLiteral(": answered in %1 ms (%2 = %3)")
                            .arg(a.ms, 0, 'f', 1)
                            .arg(ElementName(probe.areaType, probe.index), a.value);
            } else {
                line += QStringLiteral(": a reply that did not check out (%1, result %2) in %3 ms; "
                                       "a station with other line settings, or noise")
                            .arg(a.reason)
                            .arg(a.code)
                            .arg(a.ms, 0, 'f', 1);
            }
            progress.Clear();
            Console::Out(line);
            found->append(a);
        }
        int good = 0;
        for (const Answer &a : *found)
            good += IsGoodResult(a.code) || a.late ? 1 : 0;
        progress.Show(doneBefore + done, good, setting);
    }
    loop.Stop();
    return true;
}

}  // namespace

bool ParseStations(const QString &text, QList<int> *stations, QString *error)
{
    QList<int> out;
    for (const QString &raw : text.split(QLatin1Char(','))) {
        const QString item = raw.trimmed();
        const int dash = item.indexOf(QLatin1Char('-'));
        bool ok1 = false, ok2 = false;
        const int first = (dash < 0 ? item : item.left(dash)).toInt(&ok1);
        const int last = dash < 0 ? first : item.mid(dash + 1).toInt(&ok2);
        if (!ok1 || (dash >= 0 && !ok2) || first < 1 || last > 255 || last < first) {
            *error = QStringLiteral("scan: bad stations '%1' (stations 1-255, e.g. 1-247 or 1,5,9)")
                         .arg(item);
            return false;
        }
        for (int st = first; st <= last; ++st) {
            if (out.contains(st)) {
                *error = QStringLiteral("scan: station %1 listed twice").arg(st);
                return false;
            }
            out.append(st);
        }
    }
    *stations = out;
    return true;
}

void DeclareScanOptions(QCommandLineParser *p)
{
    p->addOptions({
        {QStringLiteral("probe"),
         QStringLiteral("scan: the register each station is asked for (default D0)."),
         QStringLiteral("addr")},
        {QStringLiteral("settings"),
         QStringLiteral(
             "scan: 'auto' walks the usual baud rates and framings (serial ports only)."),
         QStringLiteral("auto")},
    });
}

bool ReadScanOptions(const QCommandLineParser &p, bool chosen, Invocation *in, QString *message)
{
    if (!chosen) {
        if (p.isSet(QStringLiteral("probe")) || p.isSet(QStringLiteral("settings"))) {
            *message = QStringLiteral("--probe and --settings go with scan");
            return false;
        }
        return true;
    }
    HostOptions &o = in->options;
    // Quick questions, asked once: a station that is there answers at once.
    if (!p.isSet(QStringLiteral("timeout")))
        o.link.responseTimeoutMs = 100;
    if (!p.isSet(QStringLiteral("retries")))
        o.retries = 0;
    o.multiStation = true;
    if (in->args.size() > 1) {
        *message = QStringLiteral("scan takes one list of stations, e.g. 1-10,20");
        return false;
    }
    ScanOptions &scan = in->command.scan;
    if (p.isSet(QStringLiteral("probe")))
        scan.probe = p.value(QStringLiteral("probe"));
    if (p.isSet(QStringLiteral("settings"))) {
        if (p.value(QStringLiteral("settings")).toLower() != QLatin1String("auto")) {
            *message = QStringLiteral("--settings %1: only 'auto' is known")
                           .arg(p.value(QStringLiteral("settings")));
            return false;
        }
        scan.settings = true;
    }
    return true;
}

int RunScan(Session &s, const Invocation &in)
{
    const HostOptions &o = *s.options;
    const ScanOptions &scan = in.command.scan;
    QList<int> stations;
    QString error;
    if (!ParseStations(in.args.value(0, QStringLiteral("1-247")), &stations, &error)) {
        Console::Err(QStringLiteral("dvphost: %1").arg(error));
        return ExitUsage;
    }
    VarAddress probe;
    if (!ParseAddress(scan.probe, false, &probe, &error)) {
        Console::Err(QStringLiteral("dvphost: --probe %1").arg(error));
        return ExitUsage;
    }
    // Every probe names its station, and a silent station must not cost the others their turn.
    s.comInfo->multiStation = 1;
    s.comInfo->retryLimit = o.retries;

    QList<LinkSettings> settings;
    LinkSettings base = o.link;
    base.waitForLateReplies = false;
    if (scan.settings && base.tcpHost.isEmpty() && !IsPseudoTerminal(base.port)) {
        for (const int baud : kBauds) {
            for (const auto &f : kFramings) {
                if (o.rtu && f.dataBits != 8)
                    continue;  // RTU is binary: a 7-bit framing can never carry it
                LinkSettings l = base;
                l.baud = baud;
                l.dataBits = f.dataBits;
                l.parity = f.parity;
                l.stopBits = f.stopBits;
                settings.append(l);
            }
        }
    } else {
        if (scan.settings)
            Console::Err(QStringLiteral("dvphost: line settings cannot be probed on %1 (it has no "
                                        "baud rate or framing of its own); scanning stations only")
                             .arg(base.tcpHost.isEmpty() ? QStringLiteral("a pseudo-terminal")
                                                         : QStringLiteral("a TCP link")));
        settings.append(base);
    }

    Progress progress(int(stations.size() * settings.size()));
    QList<Answer> found;
    bool interrupted = false;
    for (int i = 0; i < settings.size() && !interrupted; ++i) {
        if (!ScanPass(s, settings.at(i), probe, stations, progress, i * int(stations.size()),
                      &found, &interrupted, &error)) {
            progress.Clear();
            Console::Err(QStringLiteral("dvphost: %1").arg(error));
            return ExitLink;
        }
    }
    progress.Clear();

    // The summary: stations that answered, and where settings were walked, at which settings.
    QMap<int, QStringList> good;
    for (const Answer &a : found) {
        if ((IsGoodResult(a.code) || a.late) && !good.value(a.station).contains(a.setting))
            good[a.station].append(a.setting);
    }
    QStringList parts;
    for (auto it = good.cbegin(); it != good.cend(); ++it) {
        QString part = QString::number(it.key());
        if (settings.size() > 1)
            part += QStringLiteral(" (%1)").arg(it.value().join(QStringLiteral(", ")));
        parts << part;
    }
    const QString list = parts.join(QStringLiteral(", "));
    if (interrupted) {
        Console::Out(QStringLiteral("interrupted; found so far: %1")
                         .arg(parts.isEmpty() ? QStringLiteral("none") : list));
        return ExitInterrupted;
    }
    if (good.isEmpty()) {
        // A Modbus TCP device has no line settings to try; its address and server do matter.
        const QString look =
            o.link.modbusTcp
                ? QStringLiteral("check the IP address and port, that the device's Modbus TCP "
                                 "server is enabled, any firewall on the way, and the unit ids")
                : QStringLiteral("check the wiring, the line settings (--settings auto) and the "
                                 "station numbers");
        Console::Err(QStringLiteral("dvphost: no station answered (%1 stations asked for %2, "
                                    "timeout %3 ms); %4")
                         .arg(stations.size())
                         .arg(ElementName(probe.areaType, probe.index))
                         .arg(o.link.responseTimeoutMs)
                         .arg(look));
        return ExitNoAnswer;
    }
    Console::Out(QStringLiteral("found %1 station%2: %3")
                     .arg(good.size())
                     .arg(good.size() == 1 ? QString() : QStringLiteral("s"))
                     .arg(list));
    return ExitOk;
}
