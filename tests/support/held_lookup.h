#pragma once

#include "controller_link/controller_client.h"

#include <QByteArrayList>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <netinet/in.h>

// A name lookup for the controller client that keeps every caller waiting until the test
// releases it, as a slow resolver does (getaddrinfo cannot be interrupted); it then answers
// 127.0.0.1. Lookups after the release answer at once. Any thread.
class HeldLookup final {
public:
    ~HeldLookup() { release(); }

    ControllerClient::HostLookup function()
    {
        return [this](const QByteArray& host) { return lookUp(host); };
    }

    // Waits until `count` lookups have begun; false when they have not within ten seconds.
    bool waitForCallers(int count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return int(hosts_.size()) >= count; });
    }

    int callers() const
    {
        const std::lock_guard lock(mutex_);
        return int(hosts_.size());
    }

    void release()
    {
        const std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    ControllerClient::LookupResult lookUp(const QByteArray& host)
    {
        std::unique_lock lock(mutex_);
        hosts_.append(host);
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
        return {0, INADDR_LOOPBACK};
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    QByteArrayList hosts_;
    bool released_ = false;
};
