#include "web_configurator/request_handler.h"

#include "common/app_error.h"
#include "config_store/app_state.h"
#include "config_store/config_files.h"
#include "config_store/file_locks.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <charconv>

namespace {

const QByteArray kGetCommand = "OFFgetcon=";
const QByteArray kSendCommand = "OFFsendcon=";
const QByteArray kHistoryCommand = "OFFhistory=";
const QByteArray kGetBackupCommand = "OFFgetbackup=";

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

// The history as JSON: [{"file":"<name>_<stamp>[_N].txt","time":"yyyy-mm-ddThh:nn:ss",
// "seq":N,"size":bytes},...], in the listing's order.
QByteArray historyJson(const QString& name, const std::vector<ConfigBackup>& backups)
{
    const QByteArray escapedName = jsonStringContent(name.toUtf8());
    QByteArray json;
    json.reserve(2 + qsizetype(backups.size()) * (escapedName.size() + 96));
    json.append('[');
    for (const ConfigBackup& backup : backups) {
        if (json.size() > 1)
            json.append(',');
        // The part after the name is digits, "-", "_" and ".txt": nothing there needs escaping.
        json.append("{\"file\":\"");
        appendBackupFileName(json, escapedName, backup.stamp(), backup.seq);
        json.append("\",\"time\":\"");
        const qsizetype time = json.size();
        json.append(backup.stamp());
        json[time + 10] = 'T';
        json[time + 13] = ':';
        json[time + 16] = ':';
        char digits[24];
        json.append("\",\"seq\":").append(QByteArrayView(digits, std::to_chars(digits, digits + sizeof digits, backup.seq).ptr - digits));
        json.append(",\"size\":").append(QByteArrayView(digits, std::to_chars(digits, digits + sizeof digits, backup.size).ptr - digits));
        json.append('}');
    }
    json.append(']');
    return json;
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

bool isCommandParameter(const QByteArray& first)
{
    return first.startsWith(kGetCommand) || first.startsWith(kSendCommand) || first.startsWith(kHistoryCommand) ||
           first.startsWith(kGetBackupCommand);
}

bool isPlainConfigName(const QString& name)
{
    return !name.isEmpty() && !name.contains(u'/') && !name.contains(u'\\') && name != QStringLiteral(".") &&
           name != QStringLiteral("..");
}

QByteArray jsonStringContent(QByteArrayView utf8)
{
    QByteArray escaped;
    escaped.reserve(utf8.size() + 8);
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        switch (c) {
        case '\\':
            escaped.append("\\\\");
            break;
        case '"':
            escaped.append("\\\"");
            break;
        case '\r':
            escaped.append("\\r");
            break;
        case '\n':
            escaped.append("\\n");
            break;
        case '\t':
            escaped.append("\\t");
            break;
        case '<':
            escaped.append("\\u003C");
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                static const char hex[] = "0123456789ABCDEF";
                escaped.append("\\u00").append(hex[(c >> 4) & 0xF]).append(hex[c & 0xF]);
            } else if (c == '\xE2' && utf8.sliced(i).startsWith("\xE2\x80\xA8")) {
                escaped.append("\\u2028");
                i += 2;
            } else if (c == '\xE2' && utf8.sliced(i).startsWith("\xE2\x80\xA9")) {
                escaped.append("\\u2029");
                i += 2;
            } else {
                escaped.append(c);
            }
        }
    }
    return escaped;
}

QByteArray offlineConfigNameLine(const QString& name)
{
    return "var OFFLINE_CONFIG_NAME = \"" + jsonStringContent(name.toUtf8()) + "\";";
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
        sendConfigText(store_.configFilePath(name), response, sink);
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
    if (first.startsWith(kHistoryCommand)) {
        const QString name = commandName(first, kHistoryCommand.size());
        if (!isPlainConfigName(name))
            return sendBadRequest(response, sink);
        sendHistory(name, response, sink);
        return;
    }
    if (first.startsWith(kGetBackupCommand)) {
        if (parameters.size() < 2)
            return sendBadRequest(response, sink);
        const QString name = commandName(first, kGetBackupCommand.size());
        // Only a name the listing of that configuration can give: nothing else in or out of
        // the backup directory can be named.
        const QByteArray path = isPlainConfigName(name) ? store_.backupFilePath(name, commandName(parameters.at(1), 0))
                                                        : QByteArray();
        if (path.isEmpty())
            return sendBadRequest(response, sink);
        sendConfigText(path, response, sink);
        return;
    }
    sendBadRequest(response, sink);
}

void RequestHandler::sendConfigText(const QByteArray& path, HttpResponse& response, const Sink& sink) const
{
    QByteArray text;
    if (!ConfigStore::fetchConfigTextFromPath(path, text))
        return sendNotFound(response, sink);
    response.setContentType("application/json");
    response.setBody(text);
    writeResponse(response, sink);
}

void RequestHandler::sendHistory(const QString& name, HttpResponse& response, const Sink& sink) const
{
    // The page words its restore question by this switch.
    response.setHeader(QByteArrayLiteral("X-Backups"), state_.makeBackups() ? QByteArrayLiteral("on") : QByteArrayLiteral("off"));
    response.setContentType("application/json; charset=utf-8");
    response.setBody(historyJson(name, store_.listConfigBackups(name)));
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
