// The console's endpoints: the page's files (compiled in as resources), the state, the
// history of a row, the line's health and the write.
//   GET  /  /app.js  /app.css  /uPlot.iife.min.js  /uPlot.min.css
//   GET  /api/state              the live table, as pushed on /ws
//   GET  /api/health             line health, as pushed on /ws
//   GET  /api/history?id=N[&seconds=S]   a row's trend, oldest first
//   GET  /api/views?id=N         the register pair a row begins, in every type and word order
//   POST /api/write  {"name": ITEM, "value": TEXT}   with the token in X-Write-Token
#ifndef DVPHOST_WEB_CONSOLE_ROUTES_H
#define DVPHOST_WEB_CONSOLE_ROUTES_H

#include "console_state.h"
#include "http_server.h"

#include <functional>

struct WriteRequest {
    int item = -1;
    QString value;
};

struct RouteContext {
    const ConsoleState *state = nullptr;
    bool allowWrites = false;
    qint64 nowMs = 0;
    // The elements of an address as the driver's local copy holds them (for /api/views).
    std::function<QList<int64_t>(const VarAddress &)> elements;
    // Starts a write that has passed every check; answers through respond when it is done.
    std::function<void(const WriteRequest &, const HttpServer::Respond &)> startWrite;
};

void HandleRoute(const HttpRequest &r, const RouteContext &c, const HttpServer::Respond &respond);

// The reply for a JSON object.
HttpReply JsonReply(const QJsonObject &o);

#endif
