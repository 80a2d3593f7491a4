/*
 * Builds the setup guide's address, locates the libpq service file and opens it through a
 * LinkOpener. No state is kept between calls, and file-system errors are taken as error codes
 * instead of exceptions.
 */
#include "Velvane/system/SystemLinks.hpp"

namespace velvane {

std::string SystemLinks::setupGuideURL(std::string_view siteOrigin, const std::vector<std::string>& preferredLanguages) {
    // Only the first preference counts, compared exactly: "tr" gives "/tr/setup.html#remote",
    // "tr-TR" the default page.
    const std::string language = preferredLanguages.empty() ? "en" : preferredLanguages.front();
    // Only these two translations of the guide exist on the site; every other language reads the default.
    const std::string part = language == "ar" || language == "tr" ? "/" + language : "";
    return std::string(siteOrigin) + part + "/setup.html#remote";
}

std::filesystem::path SystemLinks::rendezvousServiceFile(const char* pgServiceFile, const char* home) {
    std::filesystem::path file;
    // A variable that is set but empty counts as unset.
    if (pgServiceFile && *pgServiceFile) file = pgServiceFile;
    else file = std::filesystem::path(home && *home ? home : "/") / ".pg_service.conf";
    std::error_code ec;
    auto absolute = std::filesystem::absolute(file, ec);
    return ec ? file : absolute;
}

void SystemLinks::openRendezvousSettings(LinkOpener& opener, const std::filesystem::path& serviceFile) {
    std::error_code ec;
    // A file that exists but fails to open falls through to its folder too.
    if (std::filesystem::is_regular_file(serviceFile, ec) && opener.openURL(serviceFile.string())) return;
    const auto folder = serviceFile.parent_path();
    if (!folder.empty() && std::filesystem::is_directory(folder, ec)) opener.openURL(folder.string());
}

} // namespace velvane
