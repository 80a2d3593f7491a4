#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace ombrel {

// The observers of one value, confined to its owner's queue. An observer may add or remove
// observers, itself included, while being told: one removed before its turn is not told, and one
// added during a notification waits for the next.
template <class... Args>
class ObserverList {
public:
    using Token = std::uint64_t;
    using Observer = std::function<void(Args...)>;

    Token add(Observer observer) {
        const Token token = next_++;
        observers_.emplace(token, std::move(observer));
        return token;
    }
    void remove(Token token) { observers_.erase(token); }

    void notify(const Args&... args) {
        std::vector<Token> tokens;
        tokens.reserve(observers_.size());
        for (const auto& entry : observers_) tokens.push_back(entry.first);
        for (const Token token : tokens) {
            const auto found = observers_.find(token);
            if (found == observers_.end() || !found->second) continue;
            // A copy: the observer may remove itself, which would destroy the function it runs in.
            const Observer observer = found->second;
            observer(args...);
        }
    }

private:
    std::map<Token, Observer> observers_;
    Token next_ = 1;
};

} // namespace ombrel
