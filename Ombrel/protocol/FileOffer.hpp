#pragma once

#include "Ombrel/coding/Json.hpp"

#include <cstdint>
#include <string>

namespace ombrel {

// A file that a phone offers to send; `id` names the transfer within one control connection.
struct FileOffer {
    std::uint32_t id = 0;
    std::string name; // as the sender knows it; the receiver cleans it before use
    std::uint64_t size = 0;

    bool operator==(const FileOffer&) const = default;

    static constexpr auto codingFields() {
        return std::make_tuple(field("id", &FileOffer::id), field("name", &FileOffer::name),
                               field("size", &FileOffer::size));
    }
};

} // namespace ombrel
