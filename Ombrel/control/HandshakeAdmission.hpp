#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ombrel {

class HandshakeAdmission;

// One admitted connection's place among those still handshaking; handing it back (destroying or
// releasing it) frees the place. Move-only; may be released on any thread.
class HandshakeSlot {
public:
    HandshakeSlot() = default;
    HandshakeSlot(HandshakeSlot&& other) noexcept;
    HandshakeSlot& operator=(HandshakeSlot&& other) noexcept;
    HandshakeSlot(const HandshakeSlot&) = delete;
    HandshakeSlot& operator=(const HandshakeSlot&) = delete;
    ~HandshakeSlot() { release(); }

    void release();
    bool isHeld() const { return admission_ != nullptr; }

private:
    friend class HandshakeAdmission;
    HandshakeSlot(std::shared_ptr<HandshakeAdmission> admission, std::string address,
                  std::function<void()> whenReleased)
        : admission_(std::move(admission)), address_(std::move(address)), whenReleased_(std::move(whenReleased)) {}

    std::shared_ptr<HandshakeAdmission> admission_;
    std::string address_;
    std::function<void()> whenReleased_;
};

// Counts the connections that have not finished their handshake, in total and per source
// address, and refuses a new one beyond either limit. Before a peer has proved anything it costs
// a descriptor and buffers; without a limit a few thousand idle connections take every descriptor
// and lock real phones out until they time out. Safe to use from any thread.
class HandshakeAdmission final : public std::enable_shared_from_this<HandshakeAdmission> {
public:
    struct Limits {
        std::size_t total = 64;
        std::size_t perAddress = 8;
    };

    static std::shared_ptr<HandshakeAdmission> make(Limits limits) {
        return std::shared_ptr<HandshakeAdmission>(new HandshakeAdmission(limits));
    }

    // A place for a connection from `address`, or nothing when either limit is reached.
    // `whenReleased` runs once the place is given back, on the thread that gives it back.
    std::optional<HandshakeSlot> admit(const std::string& address, std::function<void()> whenReleased = nullptr);
    std::size_t pending() const;
    const Limits& limits() const { return limits_; }

private:
    friend class HandshakeSlot;
    explicit HandshakeAdmission(Limits limits) : limits_(limits) {}
    void giveBack(const std::string& address);

    const Limits limits_;
    mutable std::mutex mutex_;
    std::size_t total_ = 0;
    std::map<std::string, std::size_t> perAddress_;
};

} // namespace ombrel
