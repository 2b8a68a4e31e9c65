#include "web_configurator/request_handler.h"

#include "common/app_error.h"
#include "config_store/config_files.h"
#include "config_store/text_file.h"

#include <QFile>
#include <QFileInfo>
#include <QResource>
#include <QStringDecoder>
#include <cerrno>
#include <charconv>

namespace {

void sendNotFound(HttpResponse& response)
{
    response.setStatus(404);
    response.setBody("404 Not Found");
}

// A failure the table of statuses answers with its reason (our own: no descriptor or memory
// left), answered without an exception: nothing is allocated on the way out that a shortage
// could deny.
void sendFailure(HttpResponse& response, int status, const QString& reason)
{
    response.setStatus(status);
    response.setBody(reason.toUtf8());
}

void sendBadRequest(HttpResponse& response)
{
    setNoCacheHeaders(response);
    response.setStatus(400);
    response.setBody("400 Bad Request");
}

} // namespace

int failedCommandStatus(FailedCommand command, FailureKind kind)
{
    switch (command) {
    case FailedCommand::Read:
        // This program's own shortage is its failure, and "not found" would tell the page the
        // configuration is gone; anything else answers as a file that is not there.
        return kind == FailureKind::TooManyFiles || kind == FailureKind::OutOfMemory ? 500 : 404;
    case FailedCommand::Store:
        // The page shows the reason and keeps the edits, whatever the kind.
        return 400;
    case FailedCommand::ListBackups:
        // A listing that failed is no empty history.
        return 500;
    }
    return 500;
}

namespace {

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
        json.append("\",\"seq\":")
            .append(QByteArrayView(digits, std::to_chars(digits, digits + sizeof digits, backup.seq).ptr - digits));
        json.append(",\"size\":")
            .append(QByteArrayView(digits, std::to_chars(digits, digits + sizeof digits, backup.size).ptr - digits));
        json.append('}');
    }
    json.append(']');
    return json;
}

} // namespace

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

ReadOutcome RequestHandler::respond(ParameterReader& parameters, ResponseSink& sink, bool headOnly) const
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
    if (outcome == ReadOutcome::Request) {
        if (headOnly) {
            const QByteArray head = response.head();
            const QByteArrayView piece(head);
            sink.send(&piece, 1);
        } else {
            response.write(sink);
        }
    }
    return outcome;
}

const RequestHandler::Command RequestHandler::kCommands[] = {
    {"OFFgetcon=", &RequestHandler::sendConfig},
    {"OFFsendcon=", &RequestHandler::storeConfigText},
    {"OFFhistory=", &RequestHandler::sendHistory},
    {"OFFgetbackup=", &RequestHandler::sendBackup},
};

const RequestHandler::Command* RequestHandler::findCommand(QByteArrayView first)
{
    for (const Command& command : kCommands)
        if (first.startsWith(command.prefix))
            return &command;
    return nullptr;
}

bool RequestHandler::isCommandParameter(QByteArrayView first)
{
    return findCommand(first) != nullptr;
}

bool RequestHandler::isStoreParameter(QByteArrayView first)
{
    const Command* command = findCommand(first);
    return command && command->answer == &RequestHandler::storeConfigText;
}

void RequestHandler::HTTPserverCommandGet(ParameterReader& parameters, HttpResponse& response) const
{
    setNoCacheHeaders(response);
    const QByteArray* first = parameters.first();
    if (!first)
        return sendOfflinePage(response);
    const Command* command = findCommand(*first);
    // A name with a NUL in it would name another file once the NUL cut it short.
    if (!command || parameters.firstHeldNul())
        return sendBadRequest(response);
    (this->*command->answer)(commandName(*first, command->prefix.size()), parameters, response);
}

void RequestHandler::sendConfig(const QString& name, ParameterReader&, HttpResponse& response) const
{
    if (!isPlainConfigName(name))
        return sendBadRequest(response);
    // A link out of the directory is answered as a file that is not there: what it leads to is
    // none of the page's business.
    if (store_.leadsOutOfConfigsDir(name))
        return sendNotFound(response);
    sendConfigText(store_.openConfigText(name), response);
}

void RequestHandler::sendBackup(const QString& name, ParameterReader& parameters, HttpResponse& response) const
{
    QByteArray backupName;
    if (!parameters.next(backupName) || parameters.lastHeldNul())
        return sendBadRequest(response);
    if (!isPlainConfigName(name))
        return sendBadRequest(response);
    // Only a name the listing of that configuration can give: nothing else in or out of
    // the backup directory can be named, and no link is followed there.
    std::unique_ptr<TextFile> text = store_.backups().openBackupText(name, commandName(backupName, 0));
    if (!text)
        return sendBadRequest(response);
    sendConfigText(std::move(text), response);
}

void RequestHandler::sendConfigText(std::unique_ptr<TextFile> text, HttpResponse& response) const
{
    if (text->status() != TextFile::Status::Read) {
        const FailureKind kind =
            text->status() == TextFile::Status::Unreadable ? failureKindOf(text->errorCode()) : FailureKind::NotFound;
        if (const int status = failedCommandStatus(FailedCommand::Read, kind); status != 404)
            return sendFailure(response, status, resourceShortageText(text->errorCode()));
        return sendNotFound(response);
    }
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
    // Nothing is written through a link out of the directory, nor the file it leads to.
    if (store_.leadsOutOfConfigsDir(name)) {
        setNoCacheHeaders(response);
        response.setStatus(403);
        response.setBody("403 Forbidden");
        return;
    }
    ConfigSave save(store_, name);
    parameters.next([&save](QByteArrayView piece) { save.write(piece); });
    if (parameters.finish() != ReadOutcome::Request)
        return; // cut off or too large: nothing is answered, the old file stays
    // A store that failed says why (a backup that could not be made, a full disk), for the page
    // to show; the old file is as it was.
    if (const Result<void> saved = save.commit(); !saved) {
        setNoCacheHeaders(response);
        response.setStatus(failedCommandStatus(FailedCommand::Store, saved.kind()));
        response.setContentType("text/plain; charset=utf-8");
        response.setBody(saved.error().toUtf8());
        return;
    }
    // The server sends 200 with the header lines alone; the store has told its listener (the
    // window refreshes its status line).
}

void RequestHandler::sendHistory(const QString& name, ParameterReader&, HttpResponse& response) const
{
    if (!isPlainConfigName(name))
        return sendBadRequest(response);
    const Result<std::vector<ConfigBackup>> backups = store_.backups().listConfigBackups(name);
    if (!backups)
        return sendFailure(response, failedCommandStatus(FailedCommand::ListBackups, backups.kind()),
                           QStringLiteral("Cannot list backups: ") + backups.error());
    // The page words its restore question by this switch.
    response.setHeader(QByteArrayLiteral("X-Backups"),
                       store_.settings().makeBackups() ? QByteArrayLiteral("on") : QByteArrayLiteral("off"));
    response.setContentType("application/json; charset=utf-8");
    response.setBody(historyJson(name, *backups));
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
    response.appendBody("<script>\r\n" + offlineConfigNameLine(selection_.selectedConfigName()) + "\r\n</script>\r\n");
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
        QByteArray bytes =
            resource.compressionAlgorithm() == QResource::NoCompression
                ? QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()), qsizetype(resource.size()))
                : resource.uncompressedData();
        builtInText_ = configTextFromBytes(std::move(bytes));
    });
    return builtInText_;
}
