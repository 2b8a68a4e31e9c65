#pragma once

#include "web_configurator/http_message.h"
#include "web_configurator/request_reader.h"

#include <QString>
#include <functional>
#include <mutex>

class AppState;
class ConfigStore;

// Answers one request from its parameters: the offline page, a configuration's text
// ("OFFgetcon=") or a store ("OFFsendcon="), whose text goes into the configuration's file as
// it arrives. Runs on a request worker: it reads the window's state only as AppState copies
// and never waits for the window's thread.
class RequestHandler final {
public:
    // pageFilePath: a page file that, when it exists, is served instead of the built-in page.
    RequestHandler(const ConfigStore& store, AppState& state, QString pageFilePath,
                   QString builtInPagePath = QStringLiteral(":/VektanD_offline.html"))
        : store_(store), state_(state), pageFilePath_(std::move(pageFilePath)),
          builtInPagePath_(std::move(builtInPagePath))
    {
    }

    // Runs the handler over the parameters, then, once the whole request has come, writes the
    // answer; an error escaping the handler becomes a 500 with the error's message as its
    // body. Returns how the request ended: unless it came whole nothing is written, and a store
    // leaves the old file as it was.
    ReadOutcome respond(ParameterReader& parameters, ResponseSink& sink) const;

    void HTTPserverCommandGet(ParameterReader& parameters, HttpResponse& response) const;

private:
    void sendOfflinePage(HttpResponse& response) const;
    void sendConfigText(const QString& name, HttpResponse& response) const;
    void storeConfigText(const QString& name, ParameterReader& parameters, HttpResponse& response) const;
    // The built-in page's text, over the program's own bytes when they already are that text
    // (read on the first page request, never before); empty when there is none.
    QByteArray builtInPage() const;

    const ConfigStore& store_;
    AppState& state_;
    QString pageFilePath_;
    QString builtInPagePath_;
    mutable std::once_flag builtInOnce_;
    mutable QByteArray builtInText_;
};

// The script line that hands the page its configuration name, escaped so that no name can
// end the string or the script element.
QByteArray offlineConfigNameLine(const QString& name);

// A refusal answered before the handler: "403 Forbidden" or "413 Payload Too Large", with
// the usual header lines and that text as the body.
QByteArray refusalResponse(int status);

// A name from the browser that may be used as a configuration name: not empty, no "/" or
// "\", not "." or "..".
bool isPlainConfigName(const QString& name);
