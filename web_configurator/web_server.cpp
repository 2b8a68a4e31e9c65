#include "web_configurator/web_server.h"

#include "common/log_categories.h"
#include "common/socket_errors.h"
#include "web_configurator/peer_owner.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace {

// A send that failed is passed over: the peer has gone or stalls, and its connection ends.
bool sentOrLogged(IoResult result, const char* what)
{
    if (result.ok())
        return true;
    switch (result.status) {
    case IoStatus::TimedOut:
        qCDebug(lcWeb, "%s not sent: the peer took nothing for too long", what);
        break;
    case IoStatus::Failed:
        qCDebug(lcWeb, "%s not sent: %s", what, qPrintable(qt_error_string(result.error)));
        break;
    default:
        qCDebug(lcWeb, "%s not sent: the connection ended", what);
        break;
    }
    return false;
}

bool sendAll(int fd, const QByteArray& bytes, int timeoutMs, const char* what)
{
    return sentOrLogged(sendAllBytes(fd, bytes, timeoutMs, -1), what);
}

// Answers before the whole request was read: stop sending, then let the peer finish
// sending so that closing does not reset the connection and lose the answer.
void sendAndLinger(int fd, const QByteArray& bytes, int timeoutMs)
{
    if (!sendAll(fd, bytes, timeoutMs, "A refusal"))
        return;
    ::shutdown(fd, SHUT_WR);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    char sink[16 * 1024];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 250) <= 0)
            continue;
        if (::recv(fd, sink, sizeof sink, 0) <= 0)
            return;
    }
}

} // namespace

QString startFailureText(int error, quint16 port)
{
    if (error == EADDRINUSE)
        return QStringLiteral("Could not bind socket. Address and port are already in use.");
    QString text = socketErrorFromErrno(error);
    // Linux keeps the ports below 1024 for the administrator (ip_unprivileged_port_start), and
    // the usual first try is the default port 80.
    if (error == EACCES && port < 1024)
        text += QStringLiteral("\r\nПорты с номерами меньше 1024 в этой системе может открыть только "
                               "администратор. Укажите порт 1024 или больше, например 8080.");
    return text;
}

WebServer::WebServer(const ConfigStore& store, const SelectedConfig& selection, QString pageFilePath,
                     ServerLimits limits)
    : handler_(store, selection, std::move(pageFilePath)), limits_(limits), counts_(limits.maxConnections)
{
}

WebServer::~WebServer()
{
    stop();
    // Workers still running after the stop's wait end soon: their connections are shut.
    std::list<Worker> rest;
    {
        const std::lock_guard lock(mutex_);
        rest.swap(workers_);
    }
    for (Worker& w : rest)
        if (w.thread.joinable())
            w.thread.join();
}

Result<void> WebServer::start(quint16 port)
{
    if (listening_)
        return {};
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return Failure{QStringLiteral("Cannot allocate socket.")};
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd.get(), 128) != 0)
        return Failure{startFailureText(errno, port)};
    socklen_t length = sizeof address;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    // A waiting accept() looks up at least once a second; stop() also wakes it at once.
    const timeval lookUp{1, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &lookUp, sizeof lookUp);
    // A connection is handed over once its first bytes are there, so a worker does not wake
    // twice for it (a silent client is handed over after a second all the same).
    const int deferSeconds = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &deferSeconds, sizeof deferSeconds);

    const std::lock_guard lock(mutex_);
    listenFd_ = std::move(fd);
    port_ = ntohs(address.sin_port);
    stopping_ = false;
    counts_.forgetMostServing();
    if (!startWorker()) {
        const int error = errno;
        listenFd_.reset();
        return Failure{socketErrorMessage(error, QString::fromLocal8Bit(std::strerror(error)))};
    }
    listening_ = true;
    return {};
}

bool WebServer::startWorker()
{
    // The new thread waits for the mutex, held here, before it looks at the counts.
    try {
        Worker& worker = workers_.emplace_back();
        try {
            worker.thread = std::thread([this, &worker] { workerLoop(worker); });
        } catch (...) {
            workers_.pop_back();
            throw;
        }
    } catch (const std::system_error& e) {
        errno = e.code().value();
        return false;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return false;
    }
    counts_.started();
    return true;
}

void WebServer::stop()
{
    if (!listening_)
        return;
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        // Wakes every accept() at once: they fail from now on.
        ::shutdown(listenFd_.get(), SHUT_RDWR);
        for (Worker& w : workers_)
            if (!w.done && w.fd >= 0)
                ::shutdown(w.fd, SHUT_RDWR);
        // The bound is a time, not a number of wake-ups: every worker that ends wakes this wait.
        workerEnded_.wait_for(lock, kStopWait, [this] {
            return std::all_of(workers_.begin(), workers_.end(), [](const Worker& w) { return w.done; });
        });
        // No thread may be inside accept() when the descriptor closes and its number is reused.
        workerEnded_.wait(lock, [this] { return inAccept_ == 0; });
    }
    listenFd_.reset();
    listening_ = false;
    reapFinishedWorkers();
}

int WebServer::runningWorkers() const
{
    const std::lock_guard lock(mutex_);
    return int(std::count_if(workers_.begin(), workers_.end(), [](const Worker& w) { return !w.done && w.fd >= 0; }));
}

int WebServer::mostConnectionsAtOnce() const
{
    const std::lock_guard lock(mutex_);
    return counts_.mostServing();
}

void WebServer::reapFinishedWorkers()
{
    std::list<Worker> finished;
    {
        const std::lock_guard lock(mutex_);
        if (finishedWorkers_ == 0)
            return;
        finishedWorkers_ = 0;
        for (auto it = workers_.begin(); it != workers_.end();) {
            auto next = std::next(it);
            if (it->done)
                finished.splice(finished.end(), workers_, it);
            it = next;
        }
    }
    for (Worker& w : finished)
        w.thread.join();
}

void WebServer::workerLoop(Worker& worker)
{
    // A peer that goes away while a file is sent to it raises SIGPIPE in this thread (sendfile
    // cannot be told not to); blocked here it stays pending and the send fails with EPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    constexpr auto kLinger = std::chrono::seconds(5);
    auto waitingSince = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (std::chrono::steady_clock::now() - waitingSince >= kLinger && counts_.mayEndAfterLinger())
            break;
        UniqueFd connection = acceptUnlocked(lock);
        if (!connection)
            continue; // a time-out: look at the stop and the linger again
        if (stopping_)
            break; // the connection closes unanswered
        worker.fd = connection.get();
        // When no thread can be started, this worker takes the next connection after this one.
        if (counts_.tookConnection() && !startWorker())
            qCDebug(lcWeb, "No worker could be started for the next connection: %s",
                    qPrintable(qt_error_string(errno)));
        serveUnlocked(lock, connection.get());
        // Closed under the mutex: stop() never shuts a descriptor whose number was given again.
        connection.reset();
        worker.fd = -1;
        counts_.doneWithConnection();
        waitingSince = std::chrono::steady_clock::now();
        workerEnded_.notify_all();
    }
    counts_.ended();
    worker.done = true;
    ++finishedWorkers_;
    workerEnded_.notify_all();
}

UniqueFd WebServer::acceptUnlocked(std::unique_lock<std::mutex>& lock)
{
    const int listenFd = listenFd_.get();
    ++inAccept_;
    lock.unlock();
    // Non-blocking: every wait on the connection is a poll with the idle limit.
    UniqueFd connection(::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    const int error = errno;
    // A shortage of descriptors or memory, or anything unexpected, waits a little before the
    // next try; a time-out or a connection gone before it was taken does not.
    if (!connection && error != EAGAIN && error != EWOULDBLOCK && error != EINTR && error != ECONNABORTED &&
        error != EINVAL) {
        qCDebug(lcWeb, "Accepting a connection failed: %s", qPrintable(qt_error_string(error)));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    lock.lock();
    if (--inAccept_ == 0 && stopping_)
        workerEnded_.notify_all();
    return connection;
}

void WebServer::serveUnlocked(std::unique_lock<std::mutex>& lock, int fd)
{
    const bool reap = finishedWorkers_ > 0;
    lock.unlock();
    if (reap)
        reapFinishedWorkers();
    try {
        serve(fd);
    } catch (const std::exception& e) {
        // Out of memory (or any other failure) while serving ends this connection only.
        qCDebug(lcWeb, "A connection ended by a failure while it was served: %s", e.what());
    }
    lock.lock();
}

namespace {
// The connection as the sink of an answer: a file's bytes go out from the page cache.
class ConnectionSink final : public ResponseSink {
public:
    ConnectionSink(int fd, int timeoutMs) : fd_(fd), timeoutMs_(timeoutMs) {}
    bool send(const QByteArrayView* pieces, int count) override
    {
        return sentOrLogged(sendAllPieces(fd_, pieces, count, timeoutMs_, -1), "An answer");
    }
    bool sendsFiles() const override { return true; }
    bool sendFile(int file, qint64 length) override
    {
        return sentOrLogged(sendFileBytes(fd_, file, length, timeoutMs_), "A file's text");
    }

private:
    int fd_;
    int timeoutMs_;
};
} // namespace

// One request, from the socket to the answer: the head; the guards (request_guards), asked on
// the head and again with the first parameter, whose refusals are sent as they say; then the
// handler, which reads the parameters as they arrive (a store writes its text into the
// configuration's temporary file as it comes) and answers once the whole request is in.
void WebServer::serve(int fd) const
{
    SocketReader socket(fd, limits_.idleTimeoutMs, limits_.maxRequestBytes);
    socket.setDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(limits_.headTimeoutMs));
    HttpRequest request;
    switch (readRequestHead(socket, request)) {
    case ReadOutcome::Silent:
        return;
    case ReadOutcome::TooLarge:
        return refuse(fd, Refusal::tooLarge(), nullptr);
    case ReadOutcome::TimedOut:
        return refuse(fd, Refusal{408, Refusal::When::AtOnce}, nullptr);
    case ReadOutcome::Request:
        break;
    }
    // The body is bounded by the idle time and the request's limit; the page sends large ones.
    socket.clearDeadline();
    const GuardFacts facts{port_, socket.consumed(), socket.maxBytes(), owners_.isFromThisUser(fd)};
    RequestBody body(socket, request);
    ParameterReader parameters(&body, request.query());
    const GuardAnswer onHead = guardRequest(request, FirstParameter::notRead(), facts);
    if (onHead.refusal)
        return refuse(fd, *onHead.refusal, &parameters);
    if (onHead.asksForBody)
        sendAll(fd, QByteArrayLiteral("HTTP/1.1 100 Continue\r\n\r\n"), limits_.idleTimeoutMs, "A 100 Continue");

    const GuardAnswer withFirst = guardRequest(request, FirstParameter::of(parameters.first()), facts);
    if (withFirst.refusal)
        return refuse(fd, *withFirst.refusal, &parameters);

    ConnectionSink connection(fd, limits_.idleTimeoutMs);
    if (handler_.respond(parameters, connection, request.method == "HEAD") == ReadOutcome::TooLarge)
        refuse(fd, Refusal::tooLarge(), nullptr);
}

// A refused request is read to its end all the same when its refusal says so: the refusal goes
// out only if the request came whole, and one found past its limit on the way gets 413 instead.
void WebServer::refuse(int fd, const Refusal& refusal, ParameterReader* rest) const
{
    if (refusal.when == Refusal::When::AfterTheRest && rest) {
        switch (rest->finish()) {
        case ReadOutcome::Request:
            break;
        case ReadOutcome::TooLarge:
            return refuse(fd, Refusal::tooLarge(), nullptr);
        case ReadOutcome::Silent:
        case ReadOutcome::TimedOut:
            return;
        }
    }
    if (refusal.status != 0)
        sendAndLinger(fd, refusal.response(), limits_.idleTimeoutMs);
}
