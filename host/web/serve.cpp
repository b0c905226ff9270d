#include "serve.h"

#include "answer_records.h"
#include "console.h"
#include "console_routes.h"
#include "console_state.h"
#include "exit_codes.h"
#include "host_options.h"
#include "http_server.h"
#include "metrics/front_end_figures.h"
#include "service/listener_set.h"
#include "wire/listen_address.h"

#include <QCommandLineParser>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QWebSocket>

#include <thread>

namespace {

const int kHealthMs = 1000;        // line health, and the table's ages when no cycle completes
const int kFlushMs = 2000;         // the most the last answers may take to leave at the end
const int kTraceReaderMs = 30000;  // a reader of /api/health, without a page, keeps the trace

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

namespace {

// The console as a front-end: its HTTP server, its state and its one write at a time.
class ConsoleFrontEnd : public FrontEnd {
public:
    ConsoleFrontEnd(const FrontEndContext &c, const ServeOptions &options)
        : s(*c.session), so(options), controller(c.controller), trace(*c.trace), items(*c.items),
          state(items, Writable(*c.session, options, *c.items), c.session->options->wordOrder,
                Figures(*c.session)),
          token(NewToken()), server(token)
    {}

    bool Open(int *exitCode) override
    {
        if (!ListenAddress(so.httpHost, &address)) {
            Console::Err(QStringLiteral(
                             "dvphost: --http %1: not an IP address (e.g. 127.0.0.1, 0.0.0.0, ::1)")
                             .arg(so.httpHost));
            *exitCode = ExitUsage;
            return false;
        }
        QString error;
        if (!server.Listen(address, so.httpPort, &error)) {
            // Not a fault of the arguments: the port is someone else's (or not ours to take).
            Console::Err(QStringLiteral("dvphost: --http %1:%2: cannot listen on port %2: %3 (is "
                                        "another console on that port? choose another with --http)")
                             .arg(so.httpHost)
                             .arg(so.httpPort)
                             .arg(error));
            *exitCode = ExitLink;
            return false;
        }
        trace.Attach([this](const QString &line) { state.AddTraceLine(line); });
        // Formatting a line for every frame costs more than the rest of the console: the
        // lines come only while someone reads the health (see WatchTrace).
        trace.Flow(false);
        return true;
    }

    bool Start(int *) override
    {
        clock.start();
        state.Update(controller->Snapshot(), clock.elapsed());
        state.UpdateHealth(s.loop->TakeStats(), clock.elapsed());
        context.state = &state;
        context.allowWrites = so.allowWrites;
        context.elements = [this](const VarAddress &a) { return Elements(s, a); };
        context.startWrite = [this](const WriteRequest &w, const HttpServer::Respond &respond) {
            StartWrite(w, respond);
        };
        server.SetHandler([this](const HttpRequest &r, const HttpServer::Respond &respond) {
            context.nowMs = clock.elapsed();
            answered.Add();
            if (r.path == QLatin1String("/api/health"))
                WatchTrace(context.nowMs);
            HandleRoute(r, context, respond);
        });
        // Built for each page as it can take it: the ages are those of the moment it leaves.
        server.SetPushBuilder([this](PushKind kind, PushSlots *waiting) {
            if (kind == PushKind::State)
                return Compact(state.StateJson(clock.elapsed()));
            WatchTrace(clock.elapsed());
            qint64 added = 0;
            QJsonObject health = state.HealthJson(&added);
            health[QStringLiteral("traceDropped")] = double(waiting->TraceDropped(
                added, health.value(QStringLiteral("trace")).toArray().size()));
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
        Console::Out(QStringLiteral("dvphost: write token %1 (%2)")
                         .arg(token, so.allowWrites ? QStringLiteral("writes allowed with it")
                                                    : QStringLiteral("read-only: --allow-writes "
                                                                     "lets the console write")));
        return true;
    }

    void Turn(const QList<PollReport> &reports, qint64) override
    {
        const qint64 now = clock.elapsed();
        bool fresh = false;
        for (const PollReport &report : reports) {
            state.Update(report, now);
            fresh = true;
        }
        if (!fresh && now - lastPushMs >= kHealthMs) {
            // No cycle completes while every station is away: the ages and states still move.
            state.Update(controller->Snapshot(), now);
            fresh = true;
        }
        if (fresh) {
            server.Push(PushKind::State);
            lastPushMs = now;
        }
        if (traceWatched && server.PushClients() == 0 && now - traceReadMs > kTraceReaderMs) {
            trace.Flow(false);
            traceWatched = false;
        }
        if (now - lastHealthMs >= kHealthMs) {
            state.UpdateHealth(s.loop->TakeStats(), now);
            server.Push(PushKind::Health);
            lastHealthMs = now;
        }
    }

    bool Running(int *exitCode) override
    {
        if (!s.loop->LinkLost(nullptr))
            return true;
        *exitCode = ExitLink;
        return false;
    }

    // The listener, the token and the open pages stay; the pages get the new table with the
    // next push. A write under way has its item with it and is answered as it ends.
    bool Retarget(const FrontEndContext &next) override
    {
        controller = next.controller;
        items = *next.items;
        state.TakeItems(items, Writable(s, so, items));
        const qint64 now = clock.elapsed();
        state.Update(controller->Snapshot(), now);
        server.Push(PushKind::State);
        lastPushMs = now;
        return true;
    }

    void Close() override
    {
        trace.Detach();
        // A write still waiting ends at once (the loop has stopped: it reports it interrupted
        // or lost), and its client gets that answer before the connections close.
        if (writer.joinable())
            writer.join();
        QCoreApplication::sendPostedEvents(&server, QEvent::MetaCall);
        server.FlushReplies(kFlushMs);
    }

    ~ConsoleFrontEnd() override
    {
        if (writer.joinable())
            writer.join();
    }

private:
    static QList<bool> Writable(const Session &s, const ServeOptions &so, const QList<Item> &items)
    {
        QList<bool> writable;
        for (const Item &item : items) {
            TypedWrite probe;
            QString ignored;
            writable.append(so.allowWrites
                            && ParseWriteValues(item, true, QStringLiteral("0"),
                                                s.options->wordOrder, &probe, &ignored));
        }
        return writable;
    }
    static HealthFigures Figures(const Session &s)
    {
        HealthFigures figures;
        figures.bitsPerChar = s.options->link.BitsPerChar();
        figures.baud = s.options->link.baud;
        return figures;
    }

    // The trace flows while a page is open or a reader asked for the health a short while ago;
    // whoever comes when it does not sees it from then on, after a note.
    void WatchTrace(qint64 nowMs)
    {
        traceReadMs = nowMs;
        if (traceWatched)
            return;
        state.RestartTrace();
        trace.Flow(true);
        traceWatched = true;
    }

    // One write at a time, on a thread of its own, since it waits for the PLC. Its answer is
    // kept and sent on this thread: the connection belongs here.
    void StartWrite(const WriteRequest &w, const HttpServer::Respond &respond)
    {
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
        writer = std::thread([this, item, label, value] {
            QString refusal;
            const QJsonObject result = DoWrite(s, item, label, value, &refusal);
            QMetaObject::invokeMethod(
                &server,
                [this, result, refusal] {
                    pending(refusal.isEmpty() ? JsonReply(result) : ErrorReply(400, refusal));
                    pending = nullptr;
                    writing = false;
                },
                Qt::QueuedConnection);
        });
    }

    Session &s;
    const ServeOptions so;
    PollController *controller;
    TraceRelay &trace;
    QList<Item> items;
    ConsoleState state;
    const QString token;
    HttpServer server;
    FrontEndFigure &answered = FrontEndFigure::Counter(
        "dvphost_console_requests_total", "Requests the console answered: page, files, endpoints.");
    QHostAddress address;
    QElapsedTimer clock;
    RouteContext context;
    bool writing = false;
    std::thread writer;
    HttpServer::Respond pending;
    qint64 lastPushMs = 0, lastHealthMs = 0;
    bool traceWatched = false;
    qint64 traceReadMs = 0;
};

}  // namespace

FrontEndMaker ConsoleMaker(const ServeOptions &options)
{
    return MakerOf<ConsoleFrontEnd>(options);
}

int RunServe(Session &s, const Invocation &in)
{
    return CommandExit(s, RunOneFrontEnd(s, in, ConsoleMaker(in.command.serve)));
}
