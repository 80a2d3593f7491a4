#pragma once

#include "Velvane/platform/LinkOpener.hpp"

namespace velvane {

// Opens addresses through xdg-open and the settings through the first settings application found.
class XdgLinkOpener final : public LinkOpener {
public:
    bool openURL(std::string_view url) override;
    bool openSettings() override;
};

} // namespace velvane
