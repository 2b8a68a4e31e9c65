#pragma once

#include <functional>
#include <thread>
#include <utility>
#include <vector>

// The threads one test starts, joined however the test ends. A failed check returns from the
// test function at once, and a std::thread still joinable then would end the whole program;
// here `stop` runs first, to end what still waits for the test (set a flag, shut a socket),
// and then every thread is joined. Checks belong in the test's own thread: a helper thread
// records what it saw, and the test compares after join().
class TestThreads final {
public:
    explicit TestThreads(std::function<void()> stop = {}) : stop_(std::move(stop)) {}
    ~TestThreads()
    {
        if (stop_)
            stop_();
        join();
    }
    TestThreads(const TestThreads&) = delete;
    TestThreads& operator=(const TestThreads&) = delete;

    template <typename Work> void start(Work&& work) { threads_.emplace_back(std::forward<Work>(work)); }

    // Waits for every thread to end by itself.
    void join()
    {
        for (std::thread& thread : threads_)
            if (thread.joinable())
                thread.join();
        threads_.clear();
    }

private:
    std::function<void()> stop_;
    std::vector<std::thread> threads_;
};
