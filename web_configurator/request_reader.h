#pragma once

#include "web_configurator/http_message.h"

#include <QByteArray>

// Limits that keep a hostile or stuck peer from taking memory or a worker for ever.
struct ServerLimits {
    qint64 maxRequestBytes = 64LL * 1024 * 1024; // request line, headers and body together
    int idleTimeoutMs = 30000;                    // without a byte from the peer
};

// Buffered blocking reads from one connected socket, counting every byte received against
// the request limit. Each read waits for the peer at most the idle time.
class SocketReader final {
public:
    enum class Status { Ok, Closed, TooLarge };

    SocketReader(int fd, const ServerLimits& limits) : fd_(fd), limits_(limits) {}

    // Up to the next LF; a CR just before it is dropped.
    Status readLine(QByteArray& line);
    Status readExactly(qint64 count, QByteArray& out);
    // Everything until the peer closes.
    Status readToClose(QByteArray& out);

    // Bytes of the request taken so far (received and read).
    qint64 consumed() const { return received_ - (buffer_.size() - pos_); }
    const ServerLimits& limits() const { return limits_; }

private:
    Status fill();

    int fd_;
    const ServerLimits& limits_;
    QByteArray buffer_;
    qsizetype pos_ = 0;
    qint64 received_ = 0;
};

// How reading a request ended.
enum class ReadOutcome {
    Request,  // a whole request to answer
    Silent,   // close with nothing sent (bad request line, other method, other scheme, early close)
    TooLarge, // answer 413
};

ReadOutcome readRequest(SocketReader& reader, HttpRequest& request);
