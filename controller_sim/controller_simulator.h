#pragma once

#include "common/result.h"
#include "common/unique_fd.h"
#include "controller_sim/sim_options.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Controllers on this machine: each listens on its own port of 127.0.0.1 and answers the
// identity request, the configuration read and the configuration write as a controller does.
// One thread accepts for all of them; each connection is served by a thread of its own.
class ControllerSimulator final {
public:
    static constexpr const char* kProgramVersion = "3.7.12";
    static constexpr const char* kWebVersion = "2.4.1";
    static constexpr const char* kLoaderVersion = "1.3";

    explicit ControllerSimulator(SimOptions options);
    ~ControllerSimulator();
    ControllerSimulator(const ControllerSimulator&) = delete;
    ControllerSimulator& operator=(const ControllerSimulator&) = delete;

    // Takes the configurations (--config, --state, else the built-in sample), opens every
    // port and starts serving. The failure's text says in Russian what stood in the way.
    Result<void> start();
    // Ends at once: connections are dropped mid-reply, every thread is joined.
    void stop();

    int count() const { return int(controllers_.size()); }
    quint16 port(int index) const { return controllers_[size_t(index)]->port; }
    QByteArray serial(int index) const { return controllers_[size_t(index)]->serial; }
    QByteArray configuration(int index) const;
    // The file that keeps a controller's configuration under --state, or empty.
    QString stateFile(int index) const;

    static QByteArray serialFor(int number);

private:
    struct Controller {
        int number = 0;
        QByteArray serial;
        UniqueFd listenFd;
        quint16 port = 0;
        mutable std::mutex mutex;
        QByteArray configuration;
    };
    struct Connection {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    Result<void> loadConfigurations();
    Result<void> openPorts();
    void acceptLoop();
    void startConnection(Controller& controller, UniqueFd fd);
    void reapConnections(bool all);
    // One request as read off a connection (the .cpp's).
    struct Request;
    // Requests and their replies until the peer goes, the simulator stops, or a reply ends
    // the connection.
    void serve(Controller& controller, int fd);
    // Sends the reply to `request`. False when the connection ends with it: the peer did not
    // take it all, or it answered a write, which is always the connection's last.
    bool answer(Controller& controller, const Request& request, bool keepAlive, int fd);
    bool sendConfiguration(const Controller& controller, bool keepAlive, int fd);
    // Stores a write's text (the body past "conf=") and answers; the connection ends with it.
    void answerWrite(Controller& controller, QByteArray text, int fd);
    void stayMute(int fd);
    // False when the stop came first.
    bool waitLatency();
    Result<void> storeConfiguration(Controller& controller, const QByteArray& text);

    SimOptions options_;
    std::vector<std::unique_ptr<Controller>> controllers_;
    UniqueFd wakeFd_; // readable once the simulator stops
    std::thread acceptor_;
    std::mutex connectionsMutex_;
    std::list<Connection> connections_;
    bool running_ = false;
};
