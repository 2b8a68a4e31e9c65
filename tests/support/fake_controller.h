/*
 * Plays the server side of a connection for tests of a client. One thread accepts connections and
 * gives each its own thread, which reads a request, records it, takes the next prepared answer and
 * acts on its ending. All connections share one queue of answers, so an answer goes to whichever
 * request is complete next, and it must be queued before that request arrives. The destructor
 * wakes the threads by shutting their sockets down and joins them.
 */
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <list>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// A scripted controller on 127.0.0.1: it records every request's bytes and answers the
// requests in order with prepared bytes, after a delay, then keeps the connection open,
// closes it, resets it, or stays silent.
class FakeController {
public:
    // Stream: after the bytes, send `stream` over and over until the client goes away.
    // Trickle: after the bytes, send `stream` once every `intervalMs`, `count` times, then close.
    enum class End { KeepOpen, Close, Reset, Silent, Stream, Trickle };
    // `stream` serves Stream and Trickle, `count` and `intervalMs` only Trickle; `delayMs` is
    // waited before `bytes` are sent, whatever the ending.
    struct Answer {
        QByteArray bytes;
        End end = End::KeepOpen;
        int delayMs = 0;
        QByteArray stream;
        int count = 0;
        int intervalMs = 0;
    };

    explicit FakeController(quint16 port = 0)
    {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // With port 0 the system picks a free one, which getsockname reads back below.
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listening_ = ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listenFd_, 16) == 0;
        socklen_t len = sizeof a;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // When bind or listen fails no thread starts, so callers check listening() first.
        if (listening_)
            acceptor_ = std::thread([this] { acceptLoop(); });
    }

    ~FakeController()
    {
        // The order matters: once the acceptor is joined, no connection can be added while the
        // sockets are shut down and the threads joined. An answer's delay is not interrupted, so
        // destruction may wait for it.
        stop_ = true;
        ::shutdown(listenFd_, SHUT_RDWR);
        if (acceptor_.joinable())
            acceptor_.join();
        {
            // Released before the joins, because serve() needs this mutex to finish.
            const std::lock_guard lock(mutex_);
            for (int fd : open_)
                ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& t : connections_)
            t.join();
        ::close(listenFd_);
    }

    bool listening() const { return listening_; }
    quint16 port() const { return port_; }
    void answer(const QByteArray& bytes, End end = End::KeepOpen, int delayMs = 0)
    {
        const std::lock_guard lock(mutex_);
        answers_.append({bytes, end, delayMs, QByteArray()});
    }
    void answerStreaming(const QByteArray& bytes, const QByteArray& stream)
    {
        const std::lock_guard lock(mutex_);
        answers_.append({bytes, End::Stream, 0, stream});
    }
    // A reply that never stops long enough for a client's idle limit, yet takes its time.
    void answerTrickling(const QByteArray& bytes, const QByteArray& piece, int intervalMs, int count)
    {
        const std::lock_guard lock(mutex_);
        answers_.append({bytes, End::Trickle, 0, piece, count, intervalMs});
    }
    QByteArrayList requests() const
    {
        const std::lock_guard lock(mutex_);
        return requests_;
    }
    // Counts every connection accepted so far, closed ones included.
    int connectionCount() const { return accepted_; }

private:
    void acceptLoop()
    {
        while (!stop_) {
            pollfd p{listenFd_, POLLIN, 0};
            // The 200 ms limit makes the loop look at `stop_` again even when nobody connects.
            if (::poll(&p, 1, 200) <= 0)
                continue;
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++accepted_;
            // Held until the descriptor is listed, so the new thread cannot remove it from `open_`
            // before it has been added.
            const std::lock_guard lock(mutex_);
            open_.append(fd);
            connections_.emplace_back([this, fd] { serve(fd); });
        }
    }

    // Reads one request: up to the blank line, then a Content-Length body.
    bool readRequest(int fd, QByteArray& buffer, QByteArray& request)
    {
        // The buffer is searched before receiving, because an earlier read may already have
        // brought in the next request; waiting for more bytes first could then hang.
        for (;;) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end >= 0) {
                qsizetype length = 0;
                const qsizetype cl = buffer.indexOf("Content-Length: ");
                // The header counts only before the blank line, not inside a body; without it the
                // length is 0. With the blank line at 40 and a length of 5, the request is 40 + 4
                // + 5 = 49 bytes.
                if (cl >= 0 && cl < end)
                    length = buffer.mid(cl + 16, buffer.indexOf("\r\n", cl) - cl - 16).toLongLong();
                if (buffer.size() >= end + 4 + length) {
                    request = buffer.left(end + 4 + length);
                    buffer.remove(0, end + 4 + length);
                    return true;
                }
            }
            char chunk[65536];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            // The peer closed or the read failed; a request cut short is dropped unrecorded.
            if (n <= 0)
                return false;
            buffer.append(chunk, n);
        }
    }

    void serve(int fd)
    {
        QByteArray buffer;
        QByteArray request;
        bool closed = false;
        while (!closed && readRequest(fd, buffer, request)) {
            Answer a;
            {
                // Recording and taking the answer under one lock keeps both in the same order
                // across connections. With no answer left, the connection closes without a byte.
                const std::lock_guard lock(mutex_);
                requests_.append(request);
                if (!answers_.isEmpty())
                    a = answers_.takeFirst();
                else
                    a.end = End::Close;
            }
            // Slept without the lock, so other connections go on being served.
            if (a.delayMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(a.delayMs));
            ::send(fd, a.bytes.constData(), size_t(a.bytes.size()), MSG_NOSIGNAL);
            switch (a.end) {
            case End::KeepOpen:
                break;
            case End::Close:
                closed = true;
                break;
            case End::Reset: {
                // Lingering for zero seconds makes the close at the end of serve() send a reset
                // instead of an orderly end.
                linger l{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                closed = true;
                break;
            }
            case End::Stream: {
                QByteArray block;
                // Repeats the piece up to at least 65536 bytes, so 1000 bytes become 66 copies;
                // the piece must not be empty, or the block never grows.
                while (block.size() < 64 * 1024)
                    block += a.stream;
                while (!stop_ && ::send(fd, block.constData(), size_t(block.size()), MSG_NOSIGNAL) > 0) {
                }
                closed = true;
                break;
            }
            case End::Trickle:
                // Each piece follows its pause, so 5 pieces at 100 ms take at least 500 ms.
                for (int i = 0; i < a.count && !stop_; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(a.intervalMs));
                    if (::send(fd, a.stream.constData(), size_t(a.stream.size()), MSG_NOSIGNAL) <= 0)
                        break;
                }
                closed = true;
                break;
            case End::Silent: {
                char sink[1024];
                // Discards what the client sends, without recording it, until the client closes or
                // the destructor shuts the socket down.
                while (::recv(fd, sink, sizeof sink, 0) > 0) {
                }
                closed = true;
                break;
            }
            }
        }
        // Unlisting and closing under one lock keeps the destructor from shutting down a number
        // the system has already given to another socket.
        const std::lock_guard lock(mutex_);
        open_.removeAll(fd);
        ::close(fd);
    }

    int listenFd_ = -1;
    quint16 port_ = 0;
    bool listening_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread acceptor_;
    // Guards `answers_`, `requests_` and `open_`, which the test and the connection threads share.
    mutable std::mutex mutex_;
    QList<Answer> answers_;
    QByteArrayList requests_;
    QList<int> open_;
    std::list<std::thread> connections_;
};
