#pragma once

#include "common/socket_reader.h"
#include "web_configurator/http_message.h"

#include <QByteArray>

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

ReadOutcome readRequest(SocketReader& reader, HttpRequest& request);
