#include "pull/pull_run.h"

#include "commands/controller_commands.h"
#include "common/socket_errors.h"
#include "config_store/config_files.h"
#include "controller_link/controller_client.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

namespace {
using Clock = std::chrono::steady_clock;

// How often run() looks at a stop asked for by a signal handler, which cannot wake it.
constexpr auto kStopPoll = std::chrono::milliseconds(50);
// The window's limit for a connection to be made; a shorter whole timeout wins.
constexpr int kConnectLimitMs = 10000;

using OnEnded = std::function<void(const PullResult&)>;

// A result for each entry, in list order, each not started yet.
std::vector<PullResult> notStartedResults(std::size_t count)
{
    std::vector<PullResult> results(count);
    for (std::size_t i = 0; i < results.size(); ++i)
        results[i].index = i;
    return results;
}

// The requests still under way when run() gave up on them are reported as cancelled.
void reportGivenUp(std::vector<PullResult>& results, const std::vector<std::size_t>& givenUp, const OnEnded& onEnded)
{
    for (const std::size_t index : givenUp) {
        results[index].outcome = PullOutcome::Cancelled;
        onEnded(results[index]);
    }
}

// Workers given up on are left to end (or be ended with the process) on their own.
void releaseWorkers(std::vector<std::thread>& threads, bool leftBehind)
{
    for (std::thread& t : threads) {
        if (leftBehind)
            t.detach();
        else
            t.join();
    }
}
} // namespace

// What the workers and run() share. Workers that run() gave up on at a stop keep it alive.
struct PullRun::Shared {
    // One request under way.
    struct Running {
        std::size_t index = 0;
        Clock::time_point deadline;
        CancelSignal cancel;
        bool timedOut = false; // cancelled because its time was up, not by a stop
    };

    Shared(const ConfigStore& s, std::vector<PullEntry> e, Settings t) : store(s), entries(std::move(e)), settings(t) {}

    void work();
    PullResult pullOne(std::size_t index, Clock::time_point started, const CancelSignal& cancel) const;

    // Starts the workers, as many as the jobs and no more than the entries.
    static std::vector<std::thread> startWorkers(const std::shared_ptr<Shared>& shared);
    // Hands the results to onEnded as the workers end them, until all have ended, or after a
    // stop until the running ones have ended or the grace is over. Returns the entries still
    // under way then.
    std::vector<std::size_t> watch(std::vector<PullResult>& results, const OnEnded& onEnded,
                                   const std::atomic<bool>& stopRequested);
    // Called with the lock held.
    void handOverEnded(std::unique_lock<std::mutex>& lock, std::vector<PullResult>& results, const OnEnded& onEnded);
    // No new request, the running ones cancelled; returns when the grace is over.
    Clock::time_point beginStop(Clock::time_point now);
    // Cancels the requests whose time is up; returns when the next one's is.
    Clock::time_point cancelOverdue(Clock::time_point now);

    const ConfigStore& store;
    const std::vector<PullEntry> entries;
    const Settings settings;

    std::mutex mutex; // guards everything below
    std::condition_variable changed;
    std::size_t next = 0;
    bool stopping = false;
    int workers = 0; // still running
    std::list<Running> running;
    std::deque<PullResult> ended; // not yet handed to run()
};

// The time taken counts from the instant the deadline counts from, so a request given up at its
// deadline never reports less than the timeout.
PullResult PullRun::Shared::pullOne(std::size_t index, Clock::time_point started, const CancelSignal& cancel) const
{
    const PullEntry& entry = entries[index];
    PullResult result;
    result.index = index;
    const auto finish = [&](PullOutcome outcome, QString message = QString()) {
        result.outcome = outcome;
        result.message = std::move(message);
        result.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
        return result;
    };

    ControllerClient::Limits limits;
    limits.connectTimeoutMs = std::min(kConnectLimitMs, settings.timeoutMs);
    limits.readTimeoutMs = settings.timeoutMs;
    // Each controller over a connection of its own, closed when the client goes.
    ControllerClient client(limits);
    const ControllerReply reply = client.fetchUrlText(configReadUrl(entry.address), &cancel);
    if (reply.outcome == Outcome::Cancelled)
        return finish(PullOutcome::Cancelled);
    const Result<QByteArray> text = configFromReadReply(entry.address, reply);
    if (!text)
        return finish(PullOutcome::Failed, text.error());
    result.bytes = text->size();

    // A reply that came whole is stored even when a stop comes meanwhile: the save is short
    // and leaves the old file or the new one.
    const ConfigStore::SavedText before = store.compareWithSavedText(entry.name, *text);
    if (before == ConfigStore::SavedText::Same)
        return finish(PullOutcome::Unchanged);
    if (const Result<void> saved = store.saveConfigTextToFile(entry.name, *text); !saved)
        return finish(PullOutcome::Failed, readNotStoredMessage(saved.error()));
    return finish(before == ConfigStore::SavedText::NoFile ? PullOutcome::New : PullOutcome::Changed);
}

void PullRun::Shared::work()
{
    std::unique_lock lock(mutex);
    while (!stopping && next < entries.size()) {
        running.emplace_back();
        const auto slot = std::prev(running.end());
        slot->index = next++;
        const Clock::time_point started = Clock::now();
        slot->deadline = started + std::chrono::milliseconds(settings.timeoutMs);
        lock.unlock();
        PullResult result = pullOne(slot->index, started, slot->cancel);
        lock.lock();
        if (result.outcome == PullOutcome::Cancelled && slot->timedOut) {
            result.outcome = PullOutcome::Failed;
            result.message = configFromReadReply(entries[slot->index].address,
                                                 {Outcome::Failed, QByteArray(), socketErrorFromErrno(ETIMEDOUT)})
                                 .error();
        }
        running.erase(slot);
        ended.push_back(std::move(result));
        changed.notify_all();
    }
    --workers;
    changed.notify_all();
}

PullRun::PullRun(const ConfigStore& store, std::vector<PullEntry> entries, Settings settings)
    : shared_(std::make_shared<Shared>(store, std::move(entries), settings))
{
}

PullRun::~PullRun() = default;

const std::vector<PullEntry>& PullRun::entries() const
{
    return shared_->entries;
}

std::vector<std::thread> PullRun::Shared::startWorkers(const std::shared_ptr<Shared>& shared)
{
    const int jobs =
        int(std::min<std::size_t>(std::size_t(std::max(1, shared->settings.jobs)), shared->entries.size()));
    std::vector<std::thread> threads;
    threads.reserve(std::size_t(jobs));
    {
        const std::lock_guard lock(shared->mutex);
        shared->workers = jobs;
    }
    for (int i = 0; i < jobs; ++i)
        threads.emplace_back([shared] { shared->work(); });
    return threads;
}

void PullRun::Shared::handOverEnded(std::unique_lock<std::mutex>& lock, std::vector<PullResult>& results,
                                    const OnEnded& onEnded)
{
    while (!ended.empty()) {
        PullResult result = std::move(ended.front());
        ended.pop_front();
        lock.unlock();
        results[result.index] = result;
        onEnded(result);
        lock.lock();
    }
}

Clock::time_point PullRun::Shared::beginStop(Clock::time_point now)
{
    stopping = true;
    for (Running& r : running)
        r.cancel.cancel();
    return now + std::chrono::milliseconds(settings.stopGraceMs);
}

Clock::time_point PullRun::Shared::cancelOverdue(Clock::time_point now)
{
    Clock::time_point wake = now + kStopPoll;
    for (Running& r : running) {
        if (r.timedOut)
            continue;
        if (now >= r.deadline) {
            r.timedOut = true;
            r.cancel.cancel();
        } else {
            wake = std::min(wake, r.deadline);
        }
    }
    return wake;
}

std::vector<std::size_t> PullRun::Shared::watch(std::vector<PullResult>& results, const OnEnded& onEnded,
                                                const std::atomic<bool>& stopRequested)
{
    std::optional<Clock::time_point> giveUpAt;
    std::unique_lock lock(mutex);
    while (workers > 0 || !ended.empty()) {
        handOverEnded(lock, results, onEnded);
        const Clock::time_point now = Clock::now();
        if (stopRequested.load() && !stopping)
            giveUpAt = beginStop(now);
        if (giveUpAt && now >= *giveUpAt && workers > 0)
            break;
        const Clock::time_point wake = cancelOverdue(now);
        if (workers > 0 && ended.empty())
            changed.wait_until(lock, wake);
    }
    std::vector<std::size_t> givenUp;
    for (const Running& r : running)
        givenUp.push_back(r.index);
    return givenUp;
}

std::vector<PullResult> PullRun::run(const OnEnded& onEnded)
{
    std::vector<PullResult> results = notStartedResults(shared_->entries.size());
    std::vector<std::thread> threads = Shared::startWorkers(shared_);
    const std::vector<std::size_t> givenUp = shared_->watch(results, onEnded, stopRequested_);
    leftBehind_ = !givenUp.empty();
    reportGivenUp(results, givenUp, onEnded);
    releaseWorkers(threads, leftBehind_);
    return results;
}
