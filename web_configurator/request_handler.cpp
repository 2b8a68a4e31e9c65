#include "web_configurator/request_handler.h"

#include "common/app_error.h"
#include "config_store/app_state.h"
#include "config_store/config_files.h"
#include "config_store/text_file.h"

#include <QFile>
#include <QFileInfo>
#include <QResource>
#include <QStringDecoder>

namespace {

const QByteArray kGetCommand = "OFFgetcon=";
const QByteArray kSendCommand = "OFFsendcon=";

void setNoCacheHeaders(HttpResponse& response)
{
    response.setHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store, no-cache, must-revalidate"));
    response.setHeader(QByteArrayLiteral("Expires"), QByteArrayLiteral("Mon, 26 Jul 1997 05:00:00 GMT"));
}

void sendNotFound(HttpResponse& response)
{
    response.setStatus(404);
    response.setBody("404 Not Found");
}

void sendBadRequest(HttpResponse& response)
{
    setNoCacheHeaders(response);
    response.setStatus(400);
    response.setBody("400 Bad Request");
}

// The name after the command: the parameter decoded from UTF-8 less the command; text that
// is not well-formed UTF-8 gives an empty name.
QString commandName(const QByteArray& parameter, qsizetype commandLength)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(parameter);
    if (decoder.hasError())
        return QString();
    return text.mid(commandLength);
}

} // namespace

QByteArray refusalResponse(int status)
{
    HttpResponse response;
    setNoCacheHeaders(response);
    response.setStatus(status);
    response.setBody(QByteArray::number(status) + ' ' +
                     (status == 403 ? QByteArrayLiteral("Forbidden") : QByteArrayLiteral("Payload Too Large")));
    ByteSink bytes;
    response.write(bytes);
    return bytes.bytes;
}

bool isPlainConfigName(const QString& name)
{
    return !name.isEmpty() && !name.contains(u'/') && !name.contains(u'\\') && name != QStringLiteral(".") &&
           name != QStringLiteral("..");
}

QByteArray offlineConfigNameLine(const QString& name)
{
    QString escaped;
    escaped.reserve(name.size() + 8);
    for (const QChar c : name) {
        switch (c.unicode()) {
        case u'\\':
            escaped += QStringLiteral("\\\\");
            break;
        case u'"':
            escaped += QStringLiteral("\\\"");
            break;
        case u'\r':
            escaped += QStringLiteral("\\r");
            break;
        case u'\n':
            escaped += QStringLiteral("\\n");
            break;
        case u'<':
            escaped += QStringLiteral("\\u003C");
            break;
        case 0x2028:
            escaped += QStringLiteral("\\u2028");
            break;
        case 0x2029:
            escaped += QStringLiteral("\\u2029");
            break;
        default:
            escaped += c;
        }
    }
    return "var OFFLINE_CONFIG_NAME = \"" + escaped.toUtf8() + "\";";
}

ReadOutcome RequestHandler::respond(ParameterReader& parameters, ResponseSink& sink) const
{
    HttpResponse response;
    try {
        HTTPserverCommandGet(parameters, response);
    } catch (const AppError& e) {
        response.setStatus(500);
        response.setBody(e.message().toUtf8());
    } catch (const std::exception& e) {
        response.setStatus(500);
        response.setBody(QByteArray(e.what()));
    }
    const ReadOutcome outcome = parameters.finish();
    if (outcome == ReadOutcome::Request)
        response.write(sink);
    return outcome;
}

void RequestHandler::HTTPserverCommandGet(ParameterReader& parameters, HttpResponse& response) const
{
    setNoCacheHeaders(response);
    const QByteArray* first = parameters.first();
    if (!first)
        return sendOfflinePage(response);
    if (first->startsWith(kGetCommand)) {
        const QString name = commandName(*first, kGetCommand.size());
        if (!isPlainConfigName(name))
            return sendBadRequest(response);
        return sendConfigText(name, response);
    }
    if (first->startsWith(kSendCommand))
        return storeConfigText(commandName(*first, kSendCommand.size()), parameters, response);
    sendBadRequest(response);
}

void RequestHandler::sendConfigText(const QString& name, HttpResponse& response) const
{
    std::unique_ptr<TextFile> text = store_.openConfigText(name);
    if (text->status() != TextFile::Status::Read)
        return sendNotFound(response);
    response.setContentType("application/json");
    if (text->size() == 0)
        response.setBody(QByteArrayLiteral("{}"));
    else
        response.appendBody(std::move(text));
}

// The text, the second parameter, goes into the configuration's file as it is decoded; it
// takes the old text's place only when the whole request has come.
void RequestHandler::storeConfigText(const QString& name, ParameterReader& parameters, HttpResponse& response) const
{
    if (!parameters.hasMore() || !isPlainConfigName(name))
        return sendBadRequest(response);
    ConfigSave save(store_, name);
    parameters.next([&save](QByteArrayView piece) { save.write(piece); });
    if (parameters.finish() != ReadOutcome::Request)
        return; // cut off or too large: nothing is answered, the old file stays
    if (!save.commit())
        return sendBadRequest(response);
    state_.requestStatusRefresh();
    // The server sends 200 with the header lines alone.
}

void RequestHandler::sendOfflinePage(HttpResponse& response) const
{
    response.setContentType("text/html; charset=UTF-8");
    // The page's lines: the page file's when there is one, else the built-in page's.
    const QFileInfo pageFile(pageFilePath_);
    if (pageFile.exists() || pageFile.isSymLink()) {
        // Read afresh for every request, so an edited page file shows on the next load.
        auto page = std::make_unique<TextFile>(QFile::encodeName(pageFilePath_));
        if (page->status() != TextFile::Status::Read)
            throw AppError(QStringLiteral("Cannot open file VektanD_offline.html"));
        response.appendBody(std::move(page));
    } else {
        const QByteArray page = builtInPage();
        if (page.isEmpty())
            throw AppError(QStringLiteral("Cannot open file VektanD_offline.html"));
        response.appendBody(page);
    }
    // Then the script that names the configuration.
    response.appendBody("<script>\r\n" + offlineConfigNameLine(state_.selectedConfigName()) + "\r\n</script>\r\n");
}

QByteArray RequestHandler::builtInPage() const
{
    std::call_once(builtInOnce_, [this] {
        if (builtInPagePath_.isEmpty())
            return;
        const QResource resource(builtInPagePath_);
        if (!resource.isValid())
            return;
        // Stored uncompressed and already in the form it is sent in, the page is sent from the
        // program's own bytes; otherwise it is converted once.
        QByteArray bytes = resource.compressionAlgorithm() == QResource::NoCompression
                               ? QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()),
                                                         qsizetype(resource.size()))
                               : resource.uncompressedData();
        builtInText_ = configTextFromBytes(std::move(bytes));
    });
    return builtInText_;
}
