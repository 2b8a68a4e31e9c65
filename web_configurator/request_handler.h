#pragma once

#include "common/failure.h"
#include "web_configurator/http_message.h"
#include "web_configurator/request_reader.h"
#include "web_configurator/selected_config.h"

#include <QString>
#include <functional>
#include <memory>
#include <mutex>

class TextFile;

class ConfigStore;

// Answers one request from its parameters: the offline page, a configuration's text
// ("OFFgetcon="), a store ("OFFsendcon="), whose text goes into the configuration's file as it
// arrives, a configuration's backups as JSON ("OFFhistory=") or one backup's text
// ("OFFgetbackup=", the name, then the backup's file name). Runs on a request worker: it reads
// the window's selection and the store's settings only as copies and never waits for the
// window's thread.
class RequestHandler final {
public:
    // pageFilePath: a page file that, when it exists, is served instead of the built-in page.
    RequestHandler(const ConfigStore& store, const SelectedConfig& selection, QString pageFilePath,
                   QString builtInPagePath = QStringLiteral(":/VektanD_offline.html"))
        : store_(store), selection_(selection), pageFilePath_(std::move(pageFilePath)),
          builtInPagePath_(std::move(builtInPagePath))
    {
    }

    // Runs the handler over the parameters, then, once the whole request has come, writes the
    // answer; an error escaping the handler becomes a 500 with the error's message as its
    // body. Returns how the request ended: unless it came whole nothing is written, and a store
    // leaves the old file as it was.
    // headOnly (a HEAD request): the answer's head alone, with the length its body would have.
    ReadOutcome respond(ParameterReader& parameters, ResponseSink& sink, bool headOnly = false) const;

    void HTTPserverCommandGet(ParameterReader& parameters, HttpResponse& response) const;

    // True when the first parameter is a command (reading, storing, the history, a backup's
    // text): these only the server's own page may send (request_guards).
    static bool isCommandParameter(QByteArrayView first);
    // True when the first parameter asks to store a configuration's text.
    static bool isStoreParameter(QByteArrayView first);

private:
    // A command: the text its first parameter starts with, and the member that answers it,
    // given the name that follows that text.
    struct Command {
        QByteArrayView prefix;
        void (RequestHandler::*answer)(const QString& name, ParameterReader& parameters, HttpResponse& response) const;
    };
    // Every command there is: the dispatch and isCommandParameter() both read this list.
    static const Command kCommands[];
    static const Command* findCommand(QByteArrayView first);

    // The commands' answers.
    void sendConfig(const QString& name, ParameterReader& parameters, HttpResponse& response) const;
    void storeConfigText(const QString& name, ParameterReader& parameters, HttpResponse& response) const;
    void sendHistory(const QString& name, ParameterReader& parameters, HttpResponse& response) const;
    // The second parameter is the backup's file name as the history lists it.
    void sendBackup(const QString& name, ParameterReader& parameters, HttpResponse& response) const;

    void sendOfflinePage(HttpResponse& response) const;
    // The text of the configuration or backup file at `path`, or 404.
    void sendConfigText(std::unique_ptr<TextFile> text, HttpResponse& response) const;
    // The built-in page's text, over the program's own bytes when they already are that text
    // (read on the first page request, never before); empty when there is none.
    QByteArray builtInPage() const;

    const ConfigStore& store_;
    const SelectedConfig& selection_;
    QString pageFilePath_;
    QString builtInPagePath_;
    mutable std::once_flag builtInOnce_;
    mutable QByteArray builtInText_;
};

// UTF-8 text escaped for inside a double-quoted JSON string, which is also a script string
// that cannot end its script element: \\ \" \r \n \t, other control characters as \u00XX, and
// "<", U+2028 and U+2029 as \u escapes. Other characters stay as they are, in UTF-8.
QByteArray jsonStringContent(QByteArrayView utf8);

// The script line that hands the page its configuration name, escaped so that no name can
// end the string or the script element.
QByteArray offlineConfigNameLine(const QString& name);

// How a command that failed is answered, by what kind of failure it met: the one table of
// failures' statuses. A read that fails for this program's own shortage (no descriptor or memory
// left) is 500 with the reason (common/failure.h resourceShortageText), any other 404; a store
// that fails is 400 with the person's reason; a backup listing that fails is 500.
enum class FailedCommand { Read, Store, ListBackups };
int failedCommandStatus(FailedCommand command, FailureKind kind);
