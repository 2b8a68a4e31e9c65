// Runs the local web server over a configurations directory with a chosen selection, for
// browser tests: prints "PORT <n>" and serves until its standard input closes.
//   web_harness <configs dir> <selected name> [--backups] [--page=<page file>]
// Without --page the built-in page is served.
#include "config_store/config_files.h"
#include "tests/support/selected_name.h"
#include "web_configurator/web_server.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: web_harness <configs dir> <selected name> [--backups] [--page=<file>]\n");
        return 2;
    }
    SelectedName selection;
    selection.setSelectedConfigName(args[2]);
    ConfigStore store;
    store.settings().setConfigsDir(args[1]);
    store.settings().setMakeBackups(args.contains(QStringLiteral("--backups")));
    QString pageFile = QDir(args[1]).filePath(QStringLiteral("no-page-file/VektanD_offline.html"));
    for (const QString& arg : args) {
        if (arg.startsWith(QStringLiteral("--page=")))
            pageFile = arg.mid(7);
    }
    WebServer server(store, selection, pageFile);
    const Result<void> started = server.start(0);
    if (!started) {
        std::fprintf(stderr, "%s\n", qPrintable(started.error()));
        return 1;
    }
    std::printf("PORT %d\n", server.port());
    std::fflush(stdout);
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    server.stop();
    return 0;
}
