#pragma once

#include "web_configurator/request_handler.h"
#include "web_configurator/request_reader.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

// The local web server: one acceptor thread, and a worker thread for every open connection,
// each reading one request, answering it and closing. Listens on 127.0.0.1 only. A worker
// that has finished its connection waits a few seconds for the next one before it ends,
// so a busy server does not start a thread per request; there is no limit on workers.
//
// start() and stop() are called from one thread (the window's). Workers never wait for
// that thread; stop() shuts every open connection and waits for the workers at most
// 5000 ms, in 250 ms looks, then for the acceptor, which notices a stop within 1000 ms.
class WebServer final {
public:
    WebServer(const ConfigStore& store, AppState& state, QString pageFilePath, ServerLimits limits = {});
    ~WebServer();
    Q_DISABLE_COPY_MOVE(WebServer)

    // Starts listening; when already listening nothing changes. Returns an empty text on
    // success, else the reason ("Could not bind socket. ...", "Socket Error # ...").
    QString start(quint16 port);
    void stop();

    bool isListening() const { return listening_; }
    quint16 port() const { return port_.load(); }
    int runningWorkers() const;

private:
    struct Worker {
        int fd = -1; // the connection being served, -1 while waiting for one
        bool done = false;
        std::thread thread;
    };

    void acceptLoop();
    void workerLoop(Worker& worker);
    void serve(int fd) const;
    void reapFinishedWorkers();

    RequestHandler handler_;
    ServerLimits limits_;
    int listenFd_ = -1;
    std::atomic<quint16> port_{0};
    bool listening_ = false;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;

    mutable std::mutex mutex_;
    std::condition_variable workerEnded_;
    std::condition_variable connectionWaiting_;
    std::list<Worker> workers_;
    std::deque<int> pending_; // accepted connections no worker has taken yet
    qsizetype waitingWorkers_ = 0;
    int finishedWorkers_ = 0;
};

// A Host header this server answers: localhost, localhost., 127.0.0.1 or [::1], with any
// port and in any case; no Host header at all is accepted too.
bool isLocalHostHeader(const QByteArray& host);
// A command sent from a page of another origin or site.
bool isCrossSiteRequest(const HttpRequest& request, quint16 port);
