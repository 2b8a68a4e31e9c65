#pragma once

#include <algorithm>

// How many workers the web server keeps, and when: the whole rule, in one place.
//
// A worker either waits for a connection (in accept, or on its way there) or serves one.
//  - While fewer than `bound` connections are served, at least one worker waits: when the last
//    waiting one takes a connection, another is started.
//  - At the bound none waits: further connections stay in the listen queue, and the first
//    worker done with its connection takes the next.
//  - A worker that has waited longer than the linger ends, unless it is the only one waiting.
//
// Not thread-safe: the server keeps it under its mutex, together with its list of workers.
class WorkerCounts final {
public:
    explicit WorkerCounts(int bound) : bound_(std::max(1, bound)) {}

    // A worker was started; it waits.
    void started() { ++waiting_; }
    // A waiting worker took a connection. True when another worker is to be started so that
    // one waits for the next connection.
    [[nodiscard]] bool tookConnection()
    {
        --waiting_;
        mostServing_ = std::max(mostServing_, ++serving_);
        return waiting_ == 0 && serving_ < bound_;
    }
    // A worker is done with its connection and waits again.
    void doneWithConnection()
    {
        --serving_;
        ++waiting_;
    }
    // Whether a waiting worker that has waited longer than the linger is to end.
    bool mayEndAfterLinger() const { return waiting_ > 1; }
    // A waiting worker ended.
    void ended() { --waiting_; }

    int waiting() const { return waiting_; }
    int serving() const { return serving_; }
    int mostServing() const { return mostServing_; }
    void forgetMostServing() { mostServing_ = serving_; }

private:
    int bound_;
    int waiting_ = 0;
    int serving_ = 0;
    int mostServing_ = 0;
};
