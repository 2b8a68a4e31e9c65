#pragma once

#include "tests/support/store_fixture.h"
#include "web_configurator/web_server.h"

#include <memory>

// The local web server listening on a loopback port over a configurations directory of its
// own, which holds the page file "<p>" and the configuration a ("{}").
struct ServerFixture : StoreFixture {
    ServerLimits limits;
    std::unique_ptr<WebServer> server;

    explicit ServerFixture(ServerLimits l = {}) : limits(l)
    {
        server = std::make_unique<WebServer>(store, selection, path(QStringLiteral("VektanD_offline.html")), limits);
        writeBytes(QStringLiteral("VektanD_offline.html"), "<p>");
        writeBytes(QStringLiteral("a.txt"), "{}");
        const Result<void> started = server->start(0);
        if (!started)
            qFatal("server did not start: %s", qPrintable(started.error()));
    }
    quint16 port() const { return server->port(); }
};
