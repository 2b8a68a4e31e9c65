#pragma once

#include "pull/pull_list.h"

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class ConfigStore;

enum class PullOutcome {
    Unchanged,  // the file already holds what the controller sent: nothing written
    Changed,    // the file was replaced (after its backup while backups are on)
    New,        // the configuration had no file: one was made
    Failed,     // nothing written; `message` says why, as the window's read would
    Cancelled,  // ended by a stop before its reply was stored: nothing written
    NotStarted, // a stop came before its turn
};

struct PullResult {
    std::size_t index = 0; // in the list of entries
    PullOutcome outcome = PullOutcome::NotStarted;
    QString message;      // for Failed: the read command's message
    qint64 bytes = 0;     // the configuration's length as the controller sent it
    qint64 elapsedMs = 0; // from the start of this controller's request to its end
};

// Reads the configurations of many controllers at once, each over a connection of its own
// with the window's read request, and stores each one that changed through the store.
//
// run() is called once, on one thread; it starts up to `jobs` worker threads and calls
// `onEnded` on its own thread for each controller as it ends. requestStop() may be called from
// any thread or a signal handler: no new request starts, and the running ones are cancelled.
class PullRun final {
public:
    struct Settings {
        int jobs = 16;
        int timeoutMs = 30000; // each controller, from the connect to the reply's last byte
        // How long run() waits, after a stop, for workers that cannot be cut short (a name
        // lookup, a save under way) before it gives up on them.
        int stopGraceMs = 1500;
    };

    PullRun(const ConfigStore& store, std::vector<PullEntry> entries, Settings settings);
    ~PullRun();
    PullRun(const PullRun&) = delete;
    PullRun& operator=(const PullRun&) = delete;

    // Returns when every controller has ended, or after a stop once the running ones have
    // ended (or the grace is over). The results, in list order, include the controllers never
    // started (NotStarted) and those given up on at the stop (Cancelled).
    std::vector<PullResult> run(const std::function<void(const PullResult&)>& onEnded);

    void requestStop() { stopRequested_.store(true); }
    bool stopped() const { return stopRequested_.load(); }
    // True when run() gave up on a worker that was still busy at the end of the grace: the
    // process must end without waiting for it (its file is whole, old or new, all the same).
    bool leftWorkersBehind() const { return leftBehind_; }

    const std::vector<PullEntry>& entries() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::atomic<bool> stopRequested_{false};
    bool leftBehind_ = false;
};
