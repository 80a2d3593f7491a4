#pragma once

#include "Ombrel/protocol/AppInfo.hpp"
#include "Ombrel/coding/Json.hpp"

#include <cstdint>
#include <vector>

namespace ombrel {

// One page of the host's application list; the pages of one answer are numbered from 0 and only
// the final one has `isLast`.
struct AppsPage {
    std::vector<AppInfo> apps;
    std::int64_t page = 0;
    bool isLast = false;

    // The estimated encoded size of one page, which keeps an `apps` message near 1 MiB.
    static constexpr std::int64_t defaultBudget = 1048576;

    bool operator==(const AppsPage&) const = default;

    static constexpr auto codingFields() {
        return std::make_tuple(field("apps", &AppsPage::apps), field("page", &AppsPage::page),
                               field("isLast", &AppsPage::isLast));
    }
};

} // namespace ombrel
