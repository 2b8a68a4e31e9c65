#pragma once

#include "common/unique_fd.h"
#include "controller_link/reply_reader.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <atomic>
#include <functional>
#include <mutex>

struct ControllerTarget;

// Ends one request early. Whoever starts a request makes its signal first, so a cancel that
// comes before the request has begun still ends it. cancel() may be called from any thread,
// any number of times; nothing clears a signal once it is cancelled, so no later request can
// swallow it.
class CancelSignal final {
public:
    CancelSignal();
    CancelSignal(const CancelSignal&) = delete;
    CancelSignal& operator=(const CancelSignal&) = delete;

    void cancel();
    bool isCancelled() const { return cancelled_.load(); }
    // Readable from the moment of the cancel on, for poll(); -1 when none could be made.
    int fd() const { return fd_.get(); }

private:
    std::atomic<bool> cancelled_{false};
    UniqueFd fd_;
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
    ControllerClient(const ControllerClient&) = delete;
    ControllerClient& operator=(const ControllerClient&) = delete;

    // Sent with every request while not empty; stays set once set.
    void setContentType(const QByteArray& type);

    ControllerReply fetchUrlText(const QString& url, const CancelSignal* cancel = nullptr);
    // The body is the lines, each followed by CR LF; written as HTTP/1.0 with a length.
    ControllerReply postUrlLines(const QString& url, const QByteArrayList& lines, const CancelSignal* cancel = nullptr);

    // Waits while a request runs.
    bool hasOpenConnection() const;

private:
    ControllerReply request(const QString& url, bool write, const QByteArray& body, const CancelSignal* cancel);
    // The request up to its reply; `connectionEnds` as readControllerReply() sets it, true
    // when the request ends before the reply.
    ControllerReply exchange(const QString& url, bool write, const QByteArray& body, const CancelSignal* cancel,
                             bool& connectionEnds);
    // The kept connection when the request may go over it, else a new one.
    LinkStatus useConnectionTo(const ControllerTarget& target, bool write, const CancelSignal* cancel);
    Result<quint32> addressOf(const QString& host) const;
    LinkStatus connectTo(const ControllerTarget& target, const CancelSignal* cancel);
    void closeConnection();

    Limits limits_;
    HostLookup lookup_;
    mutable std::mutex mutex_; // held for a whole request; guards everything below
    QByteArray contentType_;
    UniqueFd fd_;
    QString connectedHost_;
    int connectedPort_ = -1;
};
