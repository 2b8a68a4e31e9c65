// Request reading, parameter decoding and the handler over a configurations directory:
// nothing may crash, and no file outside the directory may be touched. The body reaches the
// decoder in pieces cut at places the input chooses, and the parameters decoded piece by piece
// must be those of the whole text.
#include "common/unique_fd.h"
#include "config_store/config_files.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/selected_name.h"
#include "web_configurator/request_guards.h"
#include "web_configurator/request_handler.h"
#include "web_configurator/request_reader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {
struct World {
    QTemporaryDir root;
    QString configs = root.path() + QStringLiteral("/configs");
    SelectedName selection;
    ConfigStore store;
    RequestHandler handler{store, selection, root.path() + QStringLiteral("/configs/page/VektanD_offline.html")};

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
        store.settings().setConfigsDir(configs);
        selection.setSelectedConfigName(QStringLiteral("a\"</script>"));
        store.settings().setMakeBackups(true);
    }
    void checkNothingOutside() const
    {
        const QStringList entries = QDir(root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        FUZZ_CHECK(entries == QStringList({"configs", "outside.txt"}));
        QFile sentinel(root.path() + QStringLiteral("/outside.txt"));
        FUZZ_CHECK(sentinel.open(QIODevice::ReadOnly) && sentinel.readAll() == "keep");
    }
};

// Hands on another source's bytes cut into pieces of the sizes `cuts` gives in turn.
struct CutBody : BodySource {
    BodySource& source;
    QByteArrayView cuts;
    qsizetype nextCut = 0;
    QByteArrayView rest;

    CutBody(BodySource& s, QByteArrayView c) : source(s), cuts(c) {}
    ReadOutcome read(QByteArrayView& piece) override
    {
        if (rest.isEmpty()) {
            const ReadOutcome outcome = source.read(rest);
            if (outcome != ReadOutcome::Request || rest.isEmpty()) {
                piece = QByteArrayView();
                return outcome;
            }
        }
        const qsizetype size = cuts.isEmpty() ? rest.size() : 1 + uchar(cuts[nextCut++ % cuts.size()]) % 16;
        piece = rest.first(std::min(size, rest.size()));
        rest = rest.sliced(piece.size());
        return ReadOutcome::Request;
    }
};

// The whole input as a parameter text, decoded in one piece and in the pieces its first bytes
// choose: the same list.
void checkSplitDecoding(QByteArrayView data)
{
    const QByteArrayView cuts = data.first(std::min<qsizetype>(8, data.size()));
    const QByteArray text = data.toByteArray();
    struct Whole : BodySource {
        QByteArrayView text;
        ReadOutcome read(QByteArrayView& piece) override
        {
            piece = std::exchange(text, QByteArrayView());
            return ReadOutcome::Request;
        }
    } whole;
    whole.text = text;
    CutBody cut(whole, cuts);
    ParameterReader reader(&cut, QByteArray());
    FUZZ_CHECK(parameterList(reader) == parameterList(text));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    checkSplitDecoding(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));

    const UniqueFd fd(socketHolding(data, size));
    SocketReader reader(fd.get(), 50, 64 * 1024);
    HttpRequest request;
    const bool headRead = readRequestHead(reader, request) == ReadOutcome::Request;
    const GuardFacts facts{8080, reader.consumed(), reader.maxBytes(), true};
    if (headRead && !guardRequest(request, FirstParameter::notRead(), facts).refusal) {
        RequestBody body(reader, request);
        CutBody cut(body, QByteArrayView(request.target).first(std::min<qsizetype>(4, request.target.size())));
        ParameterReader parameters(&cut, request.query());
        (void)guardRequest(request, FirstParameter::of(parameters.first()), facts);
        ByteSink out;
        if (world.handler.respond(parameters, out) == ReadOutcome::Request) {
            FUZZ_CHECK(out.bytes.startsWith("HTTP/1.1 "));
            // No configuration name can end the page's script element.
            const qsizetype script = out.bytes.lastIndexOf("<script>\r\nvar OFFLINE_CONFIG_NAME");
            if (script >= 0)
                FUZZ_CHECK(out.bytes.indexOf("</script>", script) == out.bytes.size() - 11);
        } else {
            FUZZ_CHECK(out.bytes.isEmpty()); // a request that did not come whole gets nothing
        }
    }
    world.checkNothingOutside();
    return 0;
}
