// Request reading, parameter decoding and the handler over a configurations directory:
// nothing may crash, and no file outside the directory may be touched.
#include "config_store/app_state.h"
#include "config_store/config_files.h"
#include "fuzz/fuzz_support.h"
#include "web_configurator/request_reader.h"
#include "web_configurator/request_handler.h"
#include "web_configurator/web_server.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {
struct World {
    QTemporaryDir root;
    QString configs = root.path() + QStringLiteral("/configs");
    AppState state;
    ConfigStore store{state};
    RequestHandler handler{store, state, root.path() + QStringLiteral("/configs/page/VektanD_offline.html")};

    World()
    {
        QDir().mkpath(configs + QStringLiteral("/backup"));
        // A backup for the history's commands to list and read.
        QFile backup(configs + QStringLiteral("/backup/a_2026-12-16_10-20-30_2.txt"));
        backup.open(QIODevice::WriteOnly);
        backup.write("{\"v\":1}\n");
        QFile sentinel(root.path() + QStringLiteral("/outside.txt"));
        sentinel.open(QIODevice::WriteOnly);
        sentinel.write("keep");
        state.setConfigsDir(configs);
        state.setSelectedConfigName(QStringLiteral("a\"</script>"));
        state.setMakeBackups(true);
    }
    void checkNothingOutside() const
    {
        const QStringList entries = QDir(root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        FUZZ_CHECK(entries == QStringList({"configs", "outside.txt"}));
        QFile sentinel(root.path() + QStringLiteral("/outside.txt"));
        FUZZ_CHECK(sentinel.open(QIODevice::ReadOnly) && sentinel.readAll() == "keep");
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    const int fd = socketHolding(data, size);
    SocketReader reader(fd, 50, 64 * 1024);
    HttpRequest request;
    if (readRequest(reader, request) == ReadOutcome::Request && isLocalHostHeader(request.header("Host"))) {
        const QByteArrayList parameters = parameterList(parameterText(request));
        (void)isCrossSiteRequest(request, 8080);
        QByteArray out;
        world.handler.respond(parameters, [&out](const QByteArray& bytes) { out += bytes; });
        FUZZ_CHECK(out.startsWith("HTTP/1.1 "));
        // No configuration name can end the page's script element.
        const qsizetype script = out.lastIndexOf("<script>\r\nvar OFFLINE_CONFIG_NAME");
        if (script >= 0)
            FUZZ_CHECK(out.indexOf("</script>", script) == out.size() - 11);
    }
    ::close(fd);
    world.checkNothingOutside();
    return 0;
}
