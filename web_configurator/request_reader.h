#pragma once

#include "common/socket_reader.h"
#include "web_configurator/http_message.h"

#include <QByteArray>
#include <functional>

// Limits that keep a hostile or stuck peer from taking memory or a worker for ever.
struct ServerLimits {
    qint64 maxRequestBytes = 64LL * 1024 * 1024; // request line, headers and body together
    int idleTimeoutMs = 30000;                    // without a byte from the peer
};

// How reading a request ended.
enum class ReadOutcome {
    Request,  // a whole request to answer
    Silent,   // close with nothing sent (bad request line, other method, other scheme, early close)
    TooLarge, // answer 413
};

// `beforeBody`, when given, is called once the header lines are read, their Authorization (if
// any) is accepted and a body of a stated length is about to be read. The body is held in
// memory only as far as it has arrived.
ReadOutcome readRequest(SocketReader& reader, HttpRequest& request,
                        const std::function<void(const HttpRequest&)>& beforeBody = {});
