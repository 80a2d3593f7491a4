#include "Velvane/system/SystemLinks.hpp"

namespace velvane {

std::string SystemLinks::setupGuideURL(std::string_view siteOrigin, const std::vector<std::string>& preferredLanguages) {
    const std::string language = preferredLanguages.empty() ? "en" : preferredLanguages.front();
    // Only these two translations of the guide exist on the site; every other language reads the default.
    const std::string part = language == "ar" || language == "tr" ? "/" + language : "";
    return std::string(siteOrigin) + part + "/setup.html#remote";
}

} // namespace velvane
