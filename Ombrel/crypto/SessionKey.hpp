#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ombrel {

// One AES-256-GCM key. Its bytes are wiped when the value is released.
class SessionKey {
public:
    static constexpr std::size_t size = 32;

    SessionKey() = default;
    explicit SessionKey(std::span<const std::uint8_t, size> bytes);
    SessionKey(const SessionKey&) = default;
    SessionKey& operator=(const SessionKey&) = default;
    ~SessionKey();

    std::span<const std::uint8_t, size> data() const { return data_; }

    // Constant time, so comparing keys reveals nothing about where they differ.
    friend bool operator==(const SessionKey& a, const SessionKey& b);

private:
    std::array<std::uint8_t, size> data_{};
};

} // namespace ombrel
