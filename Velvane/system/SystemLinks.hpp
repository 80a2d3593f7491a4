#pragma once

#include "Velvane/platform/LinkOpener.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velvane {

// Pages outside the host. The web addresses are settings; only their fixed parts live here.
class SystemLinks {
public:
    // `siteOrigin`: scheme and host of the product's web site, e.g. "https://site.example".
    static std::string setupGuideURL(std::string_view siteOrigin, const std::vector<std::string>& preferredLanguages);

    // The file holding this user's libpq service entries, where the host's rendezvous account is
    // configured: `pgServiceFile` (the PGSERVICEFILE variable) when set, else .pg_service.conf in
    // `home`; made absolute against the working folder, as libpq reads it.
    static std::filesystem::path rendezvousServiceFile(const char* pgServiceFile, const char* home);
    // Opens that file with the desktop's default handler or, while it does not exist, the folder
    // meant to hold it; when neither opens, nothing is shown.
    static void openRendezvousSettings(LinkOpener& opener, const std::filesystem::path& serviceFile);
};

} // namespace velvane
