/*
 * Packs applications greedily, in list order, into pages limited by an estimated size, then
 * numbers the pages.
 */
#include "Ombrel/models/AppPaging.hpp"

namespace ombrel {

std::int64_t estimatedPagingCost(const AppInfo& app) {
    const auto iconBytes = static_cast<std::int64_t>(app.iconPNG ? app.iconPNG->size() : 0);
    const auto textBytes = static_cast<std::int64_t>(app.bundleID.size() + app.name.size());
    // For a 10-byte icon the middle term is 13 + 4 = 17, just above its 16 Base64 characters.
    return 2 * textBytes + (iconBytes * 4 / 3 + 4) + 64;
}

std::vector<AppsPage> paginateApps(const std::vector<AppInfo>& apps, std::int64_t budget) {
    std::vector<AppsPage> pages;
    AppsPage current;
    std::int64_t total = 0;
    for (const auto& app : apps) {
        const std::int64_t cost = estimatedPagingCost(app);
        // With a budget of 100, costs of 60, 40 and 10 give a full page of 100 and a second of 10.
        // The emptiness check prevents a blank page before an oversized entry.
        if (!current.apps.empty() && total + cost > budget) {
            pages.push_back(std::move(current));
            current = AppsPage{};
            total = 0;
        }
        current.apps.push_back(app);
        total += cost;
    }
    pages.push_back(std::move(current));
    // Numbering waits until all pages exist, because only then is the last one known.
    for (std::size_t i = 0; i < pages.size(); ++i) {
        pages[i].page = static_cast<std::int64_t>(i);
        pages[i].isLast = i + 1 == pages.size();
    }
    return pages;
}

} // namespace ombrel
