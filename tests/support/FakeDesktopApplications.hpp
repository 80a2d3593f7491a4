#pragma once

#include "Velvane/platform/DesktopApplications.hpp"
#include "Velvane/platform/IconRenderer.hpp"

#include "support/TemporaryFolder.hpp"

#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace velvane::testing {

// Reads the few keys the catalogue uses straight from the file: an entry is an application when
// it has the line "Type=Application". Launches are recorded, not performed.
class FakeDesktopApplications final : public DesktopApplications {
public:
    std::vector<std::filesystem::path> launched;
    std::string launchError;

    std::optional<DesktopEntryInfo> read(const std::filesystem::path& file) override {
        std::istringstream text(ombrel::testing::readFile(file));
        DesktopEntryInfo info;
        bool application = false;
        for (std::string line; std::getline(text, line);) {
            const auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            const auto key = line.substr(0, eq);
            const auto value = line.substr(eq + 1);
            if (key == "Type") application = value == "Application";
            if (key == "Name") info.name = value;
            if (key == "Icon") info.icon = value;
            if (key == "Hidden") info.hidden = value == "true";
            if (key == "NoDisplay") info.noDisplay = value == "true";
        }
        if (!application) return std::nullopt;
        return info;
    }
    std::string launch(const std::filesystem::path& file) override {
        launched.push_back(file);
        return launchError;
    }
};

// "Draws" an icon as bytes naming the file and the size; the size of the result can be set per
// file and edge, and every drawing is counted.
class FakeIconRenderer final : public IconRenderer {
public:
    std::map<std::pair<std::string, int>, std::size_t> sizes; // (file name, edge) -> PNG bytes
    std::vector<std::pair<std::string, int>> drawn;

    std::optional<ombrel::Bytes> renderPNG(const std::filesystem::path& file, int size) override {
        const auto key = std::make_pair(file.filename().string(), size);
        drawn.push_back(key);
        const auto it = sizes.find(key);
        const std::size_t length = it == sizes.end() ? 100 : it->second;
        ombrel::Bytes png(length, static_cast<std::uint8_t>(size));
        return png;
    }
};

} // namespace velvane::testing
