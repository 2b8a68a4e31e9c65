#pragma once

#include "common/result.h"
#include "common/unique_fd.h"
#include "web_configurator/peer_owner.h"
#include "web_configurator/request_guards.h"
#include "web_configurator/request_handler.h"
#include "web_configurator/request_reader.h"
#include "web_configurator/worker_counts.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

// The local web server: worker threads that each accept a connection, read one request,
// answer it and close it, then accept the next. Listens on 127.0.0.1 only. How many workers
// there are is WorkerCounts' rule, bounded by ServerLimits::maxConnections; a busy server does
// not start a thread per request.
//
// start() and stop() are called from one thread (the window's). Workers never wait for
// that thread; stop() wakes the waiting workers, shuts every open connection and waits for
// the workers at most kStopWait.
class WebServer final {
public:
    // How long stop() waits for the workers to end before it goes on without them.
    static constexpr std::chrono::milliseconds kStopWait{5000};

    WebServer(const ConfigStore& store, const SelectedConfig& selection, QString pageFilePath,
              ServerLimits limits = {});
    ~WebServer();
    Q_DISABLE_COPY_MOVE(WebServer)

    // Starts listening; when already listening nothing changes. Fails with the reason
    // ("Could not bind socket. ...", "Socket Error # ...").
    Result<void> start(quint16 port);
    void stop();

    bool isListening() const { return listening_; }
    quint16 port() const { return port_.load(); }
    int runningWorkers() const;
    // The most connections that were served at once since the start.
    int mostConnectionsAtOnce() const;

private:
    struct Worker {
        int fd = -1; // the connection being served, -1 while waiting for one
        bool done = false;
        std::thread thread;
    };

    void workerLoop(Worker& worker);
    // Waits for a connection with the mutex let go; an empty descriptor when none came.
    UniqueFd acceptUnlocked(std::unique_lock<std::mutex>& lock);
    // Answers the connection's request with the mutex let go.
    void serveUnlocked(std::unique_lock<std::mutex>& lock, int fd);
    // With the mutex held; false when no thread could be started.
    bool startWorker();
    void serve(int fd) const;
    // Sends a refusal as it says: at once, or once `rest`, what is left of the request's
    // parameters, is read (null only where a refusal is sent at once).
    void refuse(int fd, const Refusal& refusal, ParameterReader* rest) const;
    // Joins the workers that have ended; called without the mutex.
    void reapFinishedWorkers();

    RequestHandler handler_;
    PeerOwners owners_; // who is at the other end of each connection
    ServerLimits limits_;
    UniqueFd listenFd_;
    std::atomic<quint16> port_{0};
    bool listening_ = false;
    bool stopping_ = false; // under the mutex

    mutable std::mutex mutex_;
    std::condition_variable workerEnded_;
    std::list<Worker> workers_;
    WorkerCounts counts_;
    int inAccept_ = 0;        // threads inside accept() on the listening descriptor now
    int finishedWorkers_ = 0; // ended and not yet joined
};

// Why the port could not be opened, for the start-failure message: the text of the socket
// error `error` (an errno value) met while opening `port`.
QString startFailureText(int error, quint16 port);
