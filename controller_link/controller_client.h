#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <atomic>
#include <functional>
#include <mutex>

// The result of one request to a controller: the reply body, or the failure's message text.
struct ControllerReply {
    bool ok = false;
    bool cancelled = false;
    QByteArray body;
    QString error;
};

// Ends one request early. Whoever starts a request makes its signal first, so a cancel that
// comes before the request has begun still ends it. cancel() may be called from any thread,
// any number of times; nothing clears a signal once it is cancelled, so no later request can
// swallow it.
class CancelSignal final {
public:
    CancelSignal();
    ~CancelSignal();
    CancelSignal(const CancelSignal&) = delete;
    CancelSignal& operator=(const CancelSignal&) = delete;

    void cancel();
    bool isCancelled() const { return cancelled_.load(); }
    // Readable from the moment of the cancel on, for poll(); -1 when none could be made.
    int fd() const { return fd_; }

private:
    std::atomic<bool> cancelled_{false};
    int fd_ = -1;
};

// The HTTP client of the controller. Requests may come from any thread, but one runs at a
// time: a request that starts while another runs waits until that one has ended, so the
// controller never sees two. The kept-open connection passes from one request to the next.
// A request ends as cancelled, sending nothing more, once its CancelSignal is cancelled:
// before it starts, while it waits, during the name lookup (which cannot be interrupted, so
// the request ends when the lookup returns), connecting, sending or reading.
class ControllerClient final {
public:
    struct Limits {
        int connectTimeoutMs = 10000;
        int readTimeoutMs = 30000; // without a byte from the controller
        qint64 maxBodyBytes = 64LL * 1024 * 1024;
    };
    // The name lookup: an IPv4 address in host byte order, or a getaddrinfo() error code.
    struct LookupResult {
        int error = 0;
        quint32 address = 0;
    };
    // Called on the request's thread with the host as typed (UTF-8, no NUL).
    using HostLookup = std::function<LookupResult(const QByteArray& host)>;

    ControllerClient();
    explicit ControllerClient(Limits limits);
    // Tests hold the name lookup up with their own; the program uses getaddrinfo().
    ControllerClient(Limits limits, HostLookup lookup);
    ~ControllerClient();
    ControllerClient(const ControllerClient&) = delete;
    ControllerClient& operator=(const ControllerClient&) = delete;

    // Sent with every request while not empty; stays set once set.
    void setContentType(const QByteArray& type);

    ControllerReply fetchUrlText(const QString& url, const CancelSignal* cancel = nullptr);
    // The body is the lines, each followed by CR LF; written as HTTP/1.0 with a length.
    ControllerReply postUrlLines(const QString& url, const QByteArrayList& lines, const CancelSignal* cancel = nullptr);

    // Waits while a request runs.
    bool hasOpenConnection() const;

    struct Target;

private:
    ControllerReply request(const QString& url, bool write, const QByteArray& body, const CancelSignal* cancel);
    void connectTo(const Target& target, const CancelSignal* cancel);
    void closeConnection();

    Limits limits_;
    HostLookup lookup_;
    mutable std::mutex mutex_; // held for a whole request; guards everything below
    QByteArray contentType_;
    int fd_ = -1;
    QString connectedHost_;
    int connectedPort_ = -1;
};

class SocketReader;
// Reads one reply and judges it: a 2xx status without Location gives the body; anything
// else the failure's text. `connectionEnds` tells whether the connection must be closed
// after it (a body read to the close, an HTTP/1.0 reply, "Connection: close", a failure).
ControllerReply readControllerReply(SocketReader& reader, qint64 maxBodyBytes, bool& connectionEnds);

// The identity reply cut into its fields: ";" and every kind of line break separate them,
// empty fields count, a NUL ends the text.
QByteArrayList splitIdentityReply(QByteArrayView reply);
