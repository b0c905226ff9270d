#include "serve.h"

#include "console.h"
#include "console_routes.h"
#include "console_state.h"
#include "exit_codes.h"
#include "host_options.h"
#include "http_server.h"
#include "answer_records.h"
#include "wire/listen_address.h"

#include <QCommandLineParser>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTimer>
#include <QWebSocket>

#include <thread>

namespace {

const int kTurnMs = 20;      // how often the main thread looks for a finished cycle
const int kHealthMs = 1000;  // line health, and the table's ages when no cycle completes
const int kFlushMs = 2000;   // the most the last answers may take to leave at the end

QString NewToken()
{
    QByteArray bytes(16, 0);
    for (char &b : bytes)
        b = char(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(bytes.toHex());
}

QByteArray Compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// One write as the page asked for it: the driver's report, and the value read back.
QJsonObject DoWrite(Session &s, const Item &item, const QString &label, const QString &value,
                    QString *refusal)
{
    TypedWrite tw;
    if (!ParseWriteValues(item, true, value, s.options->wordOrder, &tw, refusal))
        return QJsonObject();
    const AnswerRecords records(s.tracker);
    const Tracked t = WriteOne(s, tw);
    QJsonObject o;
    o[QStringLiteral("name")] = label;
    o[QStringLiteral("written")] = QJsonArray::fromStringList(tw.shown);
    o[QStringLiteral("outcome")] = OutcomeKey(t.outcome);
    o[QStringLiteral("result")] = OutcomeText(t);
    o[QStringLiteral("code")] = t.resultCode;
    if (!t.hint.isEmpty())
        o[QStringLiteral("hint")] = t.hint;
    if (t.outcome == Outcome::Interrupted || t.outcome == Outcome::LinkLost) {
        // Whether the PLC may hold the new value: only once the request has gone out.
        o[QStringLiteral("mayHaveReachedPlc")] = t.seen;
        o[QStringLiteral("hint")] =
            t.seen ? QStringLiteral("the request had gone out: the PLC may hold the new value; "
                                    "read it back to know")
                   : QStringLiteral("the request had not gone out: the PLC was not written");
    }
    if (t.outcome != Outcome::Good || item.address.station == 0)
        return o;
    QJsonObject back;
    const Tracked r = OnceRead(s, QList<Item>() << item).value(0);
    if (r.outcome == Outcome::Good) {
        QStringList values;
        back[QStringLiteral("matches")] = ReadBackMatches(s, tw, &values);
        back[QStringLiteral("values")] = QJsonArray::fromStringList(values);
    } else {
        back[QStringLiteral("error")] = OutcomeText(r);
    }
    o[QStringLiteral("readBack")] = back;
    return o;
}

}  // namespace

void DeclareServeOptions(QCommandLineParser *p)
{
    p->addOptions({
        {QStringLiteral("http"),
         QStringLiteral("serve: address and port of the console (default 127.0.0.1:8080; another "
                        "address than loopback asks the token of every request)."),
         QStringLiteral("host:port")},
        {QStringLiteral("max-pages"),
         QStringLiteral("serve: pages (live push connections) served at once; the next one is "
                        "refused (default 64)."),
         QStringLiteral("n")},
        {QStringLiteral("allow-writes"),
         QStringLiteral("serve, gateway: let the console (with the token) or the Modbus "
                        "clients write to the PLC.")},
    });
}

bool ReadServeOptions(const QCommandLineParser &p, bool chosen, Invocation *in, QString *message)
{
    ServeOptions &so = in->command.serve;
    if (p.isSet(QStringLiteral("http"))) {
        const QString h = p.value(QStringLiteral("http"));
        if (!SplitListen(h, &so.httpHost, &so.httpPort)) {
            *message =
                QStringLiteral("--http %1: expected ADDRESS:PORT, e.g. 127.0.0.1:8080").arg(h);
            return false;
        }
    }
    so.allowWrites = p.isSet(QStringLiteral("allow-writes"));
    const bool gateway = in->commandName == QLatin1String("gateway");
    if (!chosen
        && (p.isSet(QStringLiteral("http")) || p.isSet(QStringLiteral("max-pages"))
            || (so.allowWrites && !gateway))) {
        *message = QStringLiteral("--http, --max-pages and --allow-writes go with serve "
                                  "(--allow-writes also with gateway)");
        return false;
    }
    return ReadIntOption(p, QStringLiteral("max-pages"), 1, 1000, &so.maxPages, message);
}

int RunServe(Session &s, const Invocation &in)
{
    const HostOptions &o = *s.options;
    const ServeOptions &so = in.command.serve;
    const QList<Item> &items = in.items;
    QHostAddress address;
    if (!ListenAddress(so.httpHost, &address)) {
        Console::Err(
            QStringLiteral("dvphost: --http %1: not an IP address (e.g. 127.0.0.1, 0.0.0.0, ::1)")
                .arg(so.httpHost));
        return ExitUsage;
    }
    QList<bool> writable;
    for (const Item &item : items) {
        TypedWrite probe;
        QString ignored;
        writable.append(
            so.allowWrites
            && ParseWriteValues(item, true, QStringLiteral("0"), o.wordOrder, &probe, &ignored));
    }
    HealthFigures figures;
    figures.bitsPerChar = o.link.BitsPerChar();
    figures.baud = o.link.baud;
    ConsoleState state(items, writable, o.wordOrder, figures);

    const QString token = NewToken();
    HttpServer server(token);
    QString error;
    if (!server.Listen(address, so.httpPort, &error)) {
        // Not a fault of the arguments: the port is someone else's (or not ours to take).
        Console::Err(QStringLiteral("dvphost: --http %1:%2: cannot listen on port %2: %3 (is "
                                    "another console on that port? choose another with --http)")
                         .arg(so.httpHost)
                         .arg(so.httpPort)
                         .arg(error));
        return ExitLink;
    }

    PollController controller(*s.api, s.loop, items, o.wordOrder,
                              PollSettingsOf(s, in.command.poll));
    s.loop->SetTraceSink([&state](const QString &line) { state.AddTraceLine(line); });
    int exitCode = ExitOk;
    if (!StartPolling(s, &controller, &exitCode))
        return exitCode;

    QElapsedTimer clock;
    clock.start();
    state.Update(controller.Snapshot(), clock.elapsed());
    state.UpdateHealth(s.loop->TakeStats(), clock.elapsed());

    // One write at a time, on a thread of its own, since it waits for the PLC. Its answer is
    // kept and sent on this thread: the connection belongs here.
    bool writing = false;
    std::thread writer;
    HttpServer::Respond pending;
    RouteContext context;
    context.state = &state;
    context.allowWrites = so.allowWrites;
    context.startWrite = [&](const WriteRequest &w, const HttpServer::Respond &respond) {
        if (writing) {
            respond(ErrorReply(
                409,
                QStringLiteral("another write is under way; send this one when it has ended")));
            return;
        }
        writing = true;
        if (writer.joinable())
            writer.join();
        pending = respond;
        const Item item = state.ItemAt(w.item);
        const QString label = state.ItemLabel(w.item);
        const QString value = w.value;
        writer = std::thread([&s, &server, &writing, &pending, item, label, value] {
            QString refusal;
            const QJsonObject result = DoWrite(s, item, label, value, &refusal);
            QMetaObject::invokeMethod(
                &server,
                [&writing, &pending, result, refusal] {
                    pending(refusal.isEmpty() ? JsonReply(result) : ErrorReply(400, refusal));
                    pending = nullptr;
                    writing = false;
                },
                Qt::QueuedConnection);
        });
    };
    server.SetHandler([&](const HttpRequest &r, const HttpServer::Respond &respond) {
        context.nowMs = clock.elapsed();
        HandleRoute(r, context, respond);
    });
    // Built for each page as it can take it: the ages are those of the moment it leaves.
    server.SetPushBuilder([&](PushKind kind, PushSlots *waiting) {
        if (kind == PushKind::State)
            return Compact(state.StateJson(clock.elapsed()));
        qint64 added = 0;
        QJsonObject health = state.HealthJson(&added);
        health[QStringLiteral("traceDropped")] = double(
            waiting->TraceDropped(added, health.value(QStringLiteral("trace")).toArray().size()));
        return Compact(health);
    });
    server.SetMaxPushClients(so.maxPages);
    server.SetOnNote([](const QString &line) { Console::Err(line); });

    const QString url = QStringLiteral("http://%1:%2/")
                            .arg(address.protocol() == QAbstractSocket::IPv6Protocol
                                     ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                                     : address.toString())
                            .arg(server.Port());
    Console::Out(QStringLiteral("dvphost: console at %1#token=%2").arg(url, token));
    if (!address.isLoopback())
        Console::Err(QStringLiteral("dvphost: --http %1: the console is reachable from other "
                                    "machines; every request then needs the token (the "
                                    "X-Write-Token header, or ?token=)")
                         .arg(so.httpHost));
    Console::Out(
        QStringLiteral("dvphost: write token %1 (%2)")
            .arg(token, so.allowWrites
                            ? QStringLiteral("writes allowed with it")
                            : QStringLiteral("read-only: --allow-writes lets the console write")));

    QEventLoop events;
    QTimer turn;
    qint64 reported = 0;
    qint64 lastPushMs = 0, lastHealthMs = 0;
    bool interrupted = false;
    QObject::connect(&turn, &QTimer::timeout, [&] {
        if (*s.interrupted) {
            interrupted = true;
            events.quit();
            return;
        }
        if (s.loop->LinkLost(nullptr)) {
            events.quit();
            return;
        }
        const qint64 now = clock.elapsed();
        PollReport report;
        bool fresh = false;
        while (controller.Next(0, &report)) {
            reported = report.cycle;
            state.Update(report, now);
            fresh = true;
        }
        if (!fresh && now - lastPushMs >= kHealthMs) {
            // No cycle completes while every station is away: the ages and states still move.
            state.Update(controller.Snapshot(), now);
            fresh = true;
        }
        if (fresh) {
            server.Push(PushKind::State);
            lastPushMs = now;
        }
        if (now - lastHealthMs >= kHealthMs) {
            state.UpdateHealth(s.loop->TakeStats(), now);
            server.Push(PushKind::Health);
            lastHealthMs = now;
        }
    });
    turn.start(kTurnMs);
    events.exec();
    turn.stop();

    // A write still waiting ends at once: the loop reports it interrupted or lost, and its
    // client gets that answer before the connections close.
    s.loop->Stop();
    if (writer.joinable())
        writer.join();
    QCoreApplication::sendPostedEvents(&server, QEvent::MetaCall);
    server.FlushReplies(kFlushMs);
    s.loop->RemoveListener(&controller);
    s.heldBackMs = controller.HeldBackMs();
    s.cycles = reported;
    if (LinkLostExit(s) == ExitLink)
        return ExitLink;
    return interrupted ? ExitInterrupted : ExitOk;
}
