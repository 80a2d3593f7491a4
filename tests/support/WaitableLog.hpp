#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace ombrel {

// A list that other threads append to and a test waits on, with a bound instead of sleeping.
template <class T>
class WaitableLog {
public:
    void push(T item) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
        changed_.notify_all();
    }

    // Waits until `condition(items)` holds; false when it still does not after `timeout`.
    template <class Condition>
    bool waitUntil(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return condition(items_); });
    }

    bool waitForCount(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
        return waitUntil([count](const std::vector<T>& items) { return items.size() >= count; }, timeout);
    }

    std::vector<T> snapshot() const {
        std::lock_guard lock(mutex_);
        return items_;
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<T> items_;
};

} // namespace ombrel
