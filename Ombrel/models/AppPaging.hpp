#pragma once

#include "Ombrel/protocol/AppInfo.hpp"
#include "Ombrel/protocol/AppsPage.hpp"

#include <cstdint>
#include <vector>

namespace ombrel {

// What one entry is estimated to add to an `apps` message, from lengths alone: twice the UTF-8
// length of its texts, an upper bound on the Base64 length of its icon (4 with no icon), and 64.
std::int64_t estimatedPagingCost(const AppInfo& app);

// Cuts the application list into pages, in order, numbered from 0, only the last with `isLast`.
// A page's estimated total may reach `budget` but not pass it, except that an entry costing more
// than the budget on its own still travels, alone on its page. An empty list gives one empty page.
std::vector<AppsPage> paginateApps(const std::vector<AppInfo>& apps, std::int64_t budget = AppsPage::defaultBudget);

} // namespace ombrel
