/*
 * Answers one parsed request by its path: the page's files first, then the write, then the reading
 * endpoints. The first check that fails sends its error reply and returns, so each path through
 * the code either responds once or hands respond on to startWrite. State, health, views and
 * history are only read from ConsoleState; a write is checked against it and then passed on as an
 * item number and a text.
 */
#include "console_routes.h"

#include "names/pair_views.h"

#include <QFile>
#include <QJsonDocument>

namespace {

struct PageFile {
    const char *path;
    const char *resource;
    const char *type;
};

const PageFile kFiles[] = {
    {"/", ":/web/index.html", "text/html; charset=utf-8"},
    {"/app.js", ":/web/app.js", "text/javascript; charset=utf-8"},
    {"/app.css", ":/web/app.css", "text/css; charset=utf-8"},
    {"/uPlot.iife.min.js", ":/web/uPlot.iife.min.js", "text/javascript; charset=utf-8"},
    {"/uPlot.min.css", ":/web/uPlot.min.css", "text/css; charset=utf-8"},
};

// True means the path was one of the page's files and a reply has gone out, be it an error; false
// means nothing was sent and HandleRoute goes on.
bool ServeFile(const HttpRequest &r, const HttpServer::Respond &respond)
{
    for (const PageFile &f : kFiles) {
        // Paths match exactly: "/" gives the page, while "/index.html" matches nothing here and
        // ends as a 404.
        if (r.path != QLatin1String(f.path))
            continue;
        if (r.method != "GET") {
            respond(ErrorReply(405, QStringLiteral("%1 takes GET").arg(r.path)));
            return true;
        }
        QFile file(QString::fromLatin1(f.resource));
        if (!file.open(QIODevice::ReadOnly)) {
            respond(ErrorReply(500, QStringLiteral("%1 is missing from this build").arg(r.path)));
            return true;
        }
        HttpReply reply;
        reply.contentType = f.type;
        reply.body = file.readAll();
        respond(reply);
        return true;
    }
    return false;
}

// Permission is checked before content: 403 and 401 come first, then the body's type and form,
// then the item. A caller without the token learns nothing about which items exist.
void Write(const HttpRequest &r, const RouteContext &c, const HttpServer::Respond &respond)
{
    if (!c.allowWrites) {
        respond(ErrorReply(
            403, QStringLiteral("writes are off: start dvphost serve with --allow-writes")));
        return;
    }
    // ReadRequest set this from the X-Write-Token header; it takes a token in the query for /ws
    // alone.
    if (!r.tokenGiven) {
        respond(ErrorReply(
            401, QStringLiteral(
                     "a write needs the token printed at start-up in the X-Write-Token header")));
        return;
    }
    // A prefix test, so "application/json; charset=utf-8" passes too.
    if (!r.headers.value("content-type").toLower().startsWith("application/json")) {
        respond(ErrorReply(415, QStringLiteral("send the write as application/json")));
        return;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(r.body, &error);
    // Catches broken JSON and valid JSON of another shape. For "[1]" there is no parse error, so
    // the message ends without a reason.
    if (!doc.isObject()) {
        respond(ErrorReply(
            400, QStringLiteral("expected a JSON object {\"name\": ..., \"value\": ...}%1")
                     .arg(error.error ? QStringLiteral(": ") + error.errorString() : QString())));
        return;
    }
    const QJsonObject o = doc.object();
    const QJsonValue name = o.value(QStringLiteral("name"));
    const QJsonValue value = o.value(QStringLiteral("value"));
    if (!name.isString() || !(value.isString() || value.isDouble())) {
        respond(ErrorReply(
            400, QStringLiteral("\"name\" must be a string and \"value\" a string or a number")));
        return;
    }
    WriteRequest w;
    // The name is compared with the item's label, so it must carry @station when the list spans
    // several stations.
    w.item = c.state->ItemByName(name.toString());
    if (w.item < 0) {
        respond(ErrorReply(
            404, QStringLiteral("%1 is not polled by this console").arg(name.toString())));
        return;
    }
    if (!c.state->Writable(w.item)) {
        respond(ErrorReply(
            400,
            QStringLiteral("%1 cannot be written (an input or a bit view)").arg(name.toString())));
        return;
    }
    // 17 significant digits bring a double back unchanged: 0.1 goes on as "0.10000000000000001". A
    // string goes on as it was sent.
    w.value = value.isString() ? value.toString() : QString::number(value.toDouble(), 'g', 17);
    c.startWrite(w, respond);
}

}  // namespace

HttpReply JsonReply(const QJsonObject &o)
{
    HttpReply r;
    r.body = QJsonDocument(o).toJson(QJsonDocument::Compact);
    return r;
}

void HandleRoute(const HttpRequest &r, const RouteContext &c, const HttpServer::Respond &respond)
{
    if (ServeFile(r, respond))
        return;
    if (r.path == QLatin1String("/api/write")) {
        if (r.method != "POST")
            respond(ErrorReply(405, QStringLiteral("/api/write takes POST")));
        else
            Write(r, c, respond);
        return;
    }
    // Unknown paths are turned away before the method is looked at: a POST to /api/state is a 405,
    // one to /api/none a 404.
    const bool known = r.path == QLatin1String("/api/state")
                       || r.path == QLatin1String("/api/health")
                       || r.path == QLatin1String("/api/history")
                       || r.path == QLatin1String("/api/views");
    if (!known) {
        respond(ErrorReply(404, QStringLiteral("no such page: %1").arg(r.path)));
        return;
    }
    if (r.method != "GET") {
        respond(ErrorReply(405, QStringLiteral("%1 takes GET").arg(r.path)));
        return;
    }
    if (r.path == QLatin1String("/api/state")) {
        respond(JsonReply(c.state->StateJson(c.nowMs)));
        return;
    }
    if (r.path == QLatin1String("/api/health")) {
        respond(JsonReply(c.state->HealthJson()));
        return;
    }
    // Only views and history are left, and both need a row. A missing id reads as an empty text,
    // which toInt refuses just as it does "abc".
    bool ok = false;
    const int id = r.query.queryItemValue(QStringLiteral("id")).toInt(&ok);
    if (!ok) {
        respond(ErrorReply(400, QStringLiteral("%1 needs id=N, the row's number").arg(r.path)));
        return;
    }
    if (r.path == QLatin1String("/api/views")) {
        Item pair;
        QString why;
        if (!c.elements || !c.state->RowPair(id, &pair, &why)) {
            respond(ErrorReply(404, why));
            return;
        }
        // The elements are asked for with the pair's address, the two registers RowPair worked
        // out, and not with that of the whole polled item.
        QJsonObject o = PairViewsJson(ShowPairViews(pair, c.elements(pair.address)));
        o.insert(QStringLiteral("address"), ItemName(pair));
        o.insert(QStringLiteral("station"), pair.address.station);
        respond(JsonReply(o));
        return;
    }
    double seconds = 0;
    if (r.query.hasQueryItem(QStringLiteral("seconds"))) {
        seconds = r.query.queryItemValue(QStringLiteral("seconds")).toDouble(&ok);
        if (!ok || !(seconds > 0)) {
            respond(ErrorReply(400, QStringLiteral("seconds must be a number above 0")));
            return;
        }
    }
    QJsonObject o;
    if (!c.state->HistoryJson(id, seconds, &o)) {
        respond(ErrorReply(
            404, QStringLiteral("no row %1 (rows 0-%2)").arg(id).arg(c.state->Rows() - 1)));
        return;
    }
    respond(JsonReply(o));
}
