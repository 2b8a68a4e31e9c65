#pragma once

#include <QByteArray>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// A plain TCP client for talking to servers byte for byte.
class RawClient {
public:
    explicit RawClient(quint16 port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawClient()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int fd() const { return fd_; }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }

    bool send(const QByteArray& bytes)
    {
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += n;
        }
        return true;
    }
    void finishSending() { ::shutdown(fd_, SHUT_WR); }

    // The default waits bound a hang, not a speed: a sanitizer build on a loaded machine takes
    // seconds over a request of a megabyte of header lines.
    static constexpr int kHangMs = 60000;

    // True once bytes from the server are there to be read, within the time.
    bool waitForBytes(int timeoutMs = kHangMs)
    {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, timeoutMs) > 0;
    }

    // Everything until the server closes; `closed` tells whether it did within the time.
    QByteArray readAll(int timeoutMs = kHangMs, bool* closed = nullptr)
    {
        QByteArray out;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            pollfd p{fd_, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, int(left)) <= 0) {
                if (closed)
                    *closed = false;
                return out;
            }
            char buf[65536];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                if (closed)
                    *closed = true;
                return out;
            }
            out.append(buf, n);
        }
    }

    // Sends a whole request and returns the whole answer.
    static QByteArray exchange(quint16 port, const QByteArray& request, bool halfClose = false)
    {
        RawClient c(port);
        if (!c.connected() || !c.send(request))
            return QByteArray("<no connection>");
        if (halfClose)
            c.finishSending();
        return c.readAll();
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// A port on 127.0.0.1 for a server that has to be told its port (the window's field, nginx,
// python3 -m http.server), kept for this process alone until it ends. A port that was free
// for a moment is not enough when tests run side by side: any server that binds port 0 and
// any outgoing connection may take it meanwhile. So the port is taken below the range the
// kernel hands out for those, and a lock file in the temporary directory keeps every other
// test process from picking it too.
inline quint16 freeLoopbackPort()
{
    int low = 32768;
    if (FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        int first = 0;
        if (std::fscanf(range, "%d", &first) == 1 && first > 1024)
            low = first;
        std::fclose(range);
    }
    // Above the demonstration's 8080 and the ports people open by hand.
    const int from = low > 21000 ? 20000 : 1025;
    const std::string locks =
        std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/vektand-test-ports";
    ::mkdir(locks.c_str(), 01777);
    std::random_device seed;
    const int span = low - from;
    const int start = int(seed() % unsigned(span));
    for (int i = 0; i < span; ++i) {
        const int port = from + (start + i) % span;
        const int lock = ::open((locks + '/' + std::to_string(port)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (lock < 0)
            continue;
        if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
            ::close(lock);
            continue;
        }
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(quint16(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (bound)
            return quint16(port); // the lock stays held until the process ends
        ::close(lock);
    }
    return 0;
}
