#include "metrics_server.h"

#include "driver/request_loop.h"
#include "web/http_request.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// A scraper or two, and room for a person's curl: more at once is refused at once.
const int kMaxClients = 16;
// Every connection is closed this long after it came, its answer read or not: a client that
// never sends, sends slowly or never reads holds its descriptor no longer.
const int kClientMs = 5000;
// After a failed accept (no descriptor to be had) accepting waits this long, instead of being
// tried again at once without end.
const int kAcceptRetryMs = 250;
const int kStopWaitMs = 3000;
const int kStartWaitMs = 10000;

QByteArray Answer(int status, const QByteArray &type, const QByteArray &body, bool head)
{
    QByteArray out =
        "HTTP/1.1 " + QByteArray::number(status) + ' ' + HttpStatusText(status) + "\r\n";
    out += "Content-Type: " + type + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\n";
    out += "X-Content-Type-Options: nosniff\r\n";
    out += "Connection: close\r\n\r\n";
    if (!head)
        out += body;
    return out;
}

QByteArray Refusal(int status, const QString &why)
{
    return Answer(status, "text/plain; charset=utf-8", why.toUtf8() + '\n', false);
}

// The answer to a whole request that passed the rules.
QByteArray Route(const HttpRequest &r, const MetricsServer::Render &render)
{
    if (r.path != QLatin1String("/metrics"))
        return Refusal(404,
                       QStringLiteral("%1: not here; the figures are at /metrics").arg(r.path));
    const bool head = r.method == "HEAD";
    if (r.method != "GET" && !head)
        return Refusal(405, QStringLiteral("/metrics takes GET"));
    return Answer(200, "text/plain; version=0.0.4; charset=utf-8", render(), head);
}

void Serve(QTcpSocket *s, const HttpRules &rules, const MetricsServer::Render &render)
{
    if (!s->property("answered").isNull())
        return;
    HttpRequest r;
    const RequestRead read = ReadRequest(s->peek(kMaxRequestBytes), rules, &r);
    if (read.kind == RequestRead::More)
        return;
    s->setProperty("answered", true);
    if (read.kind == RequestRead::Refused)
        s->write(Refusal(read.status, read.reason));
    else if (read.kind == RequestRead::Push)
        s->write(Refusal(404, QStringLiteral("no push channel here")));
    else
        s->write(Route(r, render));
    s->disconnectFromHost();
}

}  // namespace

MetricsServer::MetricsServer(Render r) : render(std::move(r)) {}

MetricsServer::~MetricsServer()
{
    Stop();
}

bool MetricsServer::Start(const QHostAddress &a, quint16 p, QString *error)
{
    address = a;
    wantedPort = p;
    start();
    QMutexLocker lock(&mutex);
    // run() says at once whether it listens, either way; a thread that never gets to run is
    // still an answer after a while, not a hang.
    QDeadlineTimer deadline(kStartWaitMs);
    while (!started && listening.wait(&mutex, deadline)) {
    }
    if (!started)
        listenError = QStringLiteral("its thread did not start within %1 s").arg(kStartWaitMs / 1000);
    if (!listenError.isEmpty()) {
        *error = listenError;
        lock.unlock();
        Stop();
        return false;
    }
    return true;
}

quint16 MetricsServer::Port() const
{
    QMutexLocker lock(&mutex);
    return port;
}

void MetricsServer::Stop()
{
    if (!isRunning() && osThread.loadAcquire() == 0)
        return;
    quit();
    wait(kStopWaitMs);
    WaitThreadGone(osThread.fetchAndStoreAcquire(0));
}

void MetricsServer::run()
{
    osThread.storeRelease(OsThreadId());
    QTcpServer tcp;
    const bool ok = tcp.listen(address, wantedPort);
    HttpRules rules;
    rules.loopback = address.isLoopback();
    const QByteArray host = address.protocol() == QAbstractSocket::IPv6Protocol
                                ? "[" + address.toString().toLatin1() + "]"
                                : address.toString().toLatin1();
    rules.allowedHosts = AllowedHosts(host, tcp.serverPort());
    {
        QMutexLocker lock(&mutex);
        started = true;
        listenError = ok ? QString() : tcp.errorString();
        if (!ok && listenError.isEmpty())
            listenError = QStringLiteral("cannot listen");
        port = ok ? tcp.serverPort() : 0;
        listening.wakeAll();
    }
    if (!ok)
        return;
    int open = 0;
    QTimer resume;
    resume.setSingleShot(true);
    resume.setInterval(kAcceptRetryMs);
    QObject::connect(&resume, &QTimer::timeout, &tcp, [&] {
        if (open < kMaxClients)
            tcp.resumeAccepting();
    });
    QObject::connect(&tcp, &QTcpServer::acceptError, &tcp, [&] {
        tcp.pauseAccepting();
        resume.start();
    });
    QObject::connect(&tcp, &QTcpServer::newConnection, &tcp, [&] {
        while (QTcpSocket *s = tcp.nextPendingConnection()) {
            if (open >= kMaxClients) {
                s->abort();
                s->deleteLater();
                continue;
            }
            ++open;
            // Never more held than one whole request; the rest waits in the kernel.
            s->setReadBufferSize(kMaxRequestBytes);
            QObject::connect(s, &QObject::destroyed, &tcp, [&] { --open; });
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            QObject::connect(s, &QTcpSocket::readyRead, s,
                             [s, &rules, this] { Serve(s, rules, render); });
            QTimer::singleShot(kClientMs, s, [s] { s->abort(); });
        }
    });
    exec();
    // The connections go with the server, before it.
    for (QTcpSocket *s : tcp.findChildren<QTcpSocket *>())
        delete s;
}
