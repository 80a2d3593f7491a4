#pragma once

#include "Velvane/platform/LinkOpener.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace velvane {

// Pages outside the host. The web addresses are settings; only their fixed parts live here.
class SystemLinks {
public:
    // The phone application's store page.
    static constexpr std::string_view iPhoneAppStoreURL = "https://apps.apple.com/app/quorin/id0000000000";

    // `siteOrigin`: scheme and host of the product's web site, e.g. "https://site.example".
    static std::string setupGuideURL(std::string_view siteOrigin, const std::vector<std::string>& preferredLanguages);

    // The account settings of the desktop: there is no page to open one at directly here, so the
    // settings application itself is started; when it cannot be, nothing is shown.
    static void openAccountSettings(LinkOpener& opener) { opener.openSettings(); }
};

} // namespace velvane
