#include "web_configurator/request_handler.h"

#include "common/app_error.h"
#include "config_store/app_state.h"
#include "config_store/config_files.h"
#include "config_store/file_locks.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace {

const QByteArray kGetCommand = "OFFgetcon=";
const QByteArray kSendCommand = "OFFsendcon=";

void writeResponse(HttpResponse& response, const RequestHandler::Sink& sink)
{
    // The body goes out after the head as it is, never copied behind it; the server sends
    // the pieces in one write.
    sink(response.takeHead());
    if (!response.body().isEmpty())
        sink(response.takeBody());
}

void setNoCacheHeaders(HttpResponse& response)
{
    response.setHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store, no-cache, must-revalidate"));
    response.setHeader(QByteArrayLiteral("Expires"), QByteArrayLiteral("Mon, 26 Jul 1997 05:00:00 GMT"));
}

void sendNotFound(HttpResponse& response, const RequestHandler::Sink& sink)
{
    response.setStatus(404);
    response.setBody("404 Not Found");
    writeResponse(response, sink);
}

void sendBadRequest(HttpResponse& response, const RequestHandler::Sink& sink)
{
    setNoCacheHeaders(response);
    response.setStatus(400);
    response.setBody("400 Bad Request");
    writeResponse(response, sink);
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
    QByteArray bytes = response.takeHead(); // first: the head states the body's length
    return bytes + response.takeBody();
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

void RequestHandler::respond(const QByteArrayList& parameters, const Sink& sink) const
{
    HttpResponse response;
    try {
        HTTPserverCommandGet(parameters, response, sink);
    } catch (const AppError& e) {
        response.setStatus(500);
        response.setBody(e.message().toUtf8());
    } catch (const std::exception& e) {
        response.setStatus(500);
        response.setBody(QByteArray(e.what()));
    }
    if (!response.headerWritten())
        sink(response.takeHead());
    const QByteArray rest = response.takeBody();
    if (!rest.isEmpty())
        sink(rest);
}

void RequestHandler::HTTPserverCommandGet(const QByteArrayList& parameters, HttpResponse& response,
                                          const Sink& sink) const
{
    setNoCacheHeaders(response);
    if (parameters.isEmpty()) {
        sendOfflinePage(response, sink);
        return;
    }
    const QByteArray& first = parameters.first();
    if (first.startsWith(kGetCommand)) {
        const QString name = commandName(first, kGetCommand.size());
        if (!isPlainConfigName(name))
            return sendBadRequest(response, sink);
        sendConfigText(name, response, sink);
        return;
    }
    if (first.startsWith(kSendCommand)) {
        if (parameters.size() < 2)
            return sendBadRequest(response, sink);
        const QString name = commandName(first, kSendCommand.size());
        if (!isPlainConfigName(name) || !store_.saveConfigTextToFile(name, parameters.at(1)))
            return sendBadRequest(response, sink);
        state_.requestStatusRefresh();
        return; // the server sends 200 with the header lines alone
    }
    sendBadRequest(response, sink);
}

void RequestHandler::sendConfigText(const QString& name, HttpResponse& response, const Sink& sink) const
{
    QByteArray text;
    if (!store_.fetchConfigTextFromFile(name, text))
        return sendNotFound(response, sink);
    response.setContentType("application/json");
    response.setBody(text);
    writeResponse(response, sink);
}

void RequestHandler::sendOfflinePage(HttpResponse& response, const Sink& sink) const
{
    response.setContentType("text/html; charset=UTF-8");
    // The page's lines, then the script that names the configuration.
    response.setBody(pageLines() + "<script>\r\n" + offlineConfigNameLine(state_.selectedConfigName()) +
                     "\r\n</script>\r\n");
    writeResponse(response, sink);
}

QByteArray RequestHandler::pageLines() const
{
    const QFileInfo pageFile(pageFilePath_);
    if (pageFile.exists() || pageFile.isSymLink()) {
        // Read afresh for every request, so an edited page file shows on the next load.
        LockedFile page(pageFilePath_, LockedFile::Mode::SharedRead);
        QByteArray bytes;
        if (!page.isOpen() || !page.readAll(bytes))
            throw AppError(QStringLiteral("Cannot open file VektanD_offline.html"));
        return configTextFromBytes(bytes);
    }
    std::call_once(builtInOnce_, [this] {
        QFile builtIn(builtInPagePath_);
        if (!builtInPagePath_.isEmpty() && builtIn.open(QIODevice::ReadOnly))
            builtInLines_ = configTextFromBytes(builtIn.readAll());
    });
    if (builtInLines_.isEmpty())
        throw AppError(QStringLiteral("Cannot open file VektanD_offline.html"));
    return builtInLines_;
}
