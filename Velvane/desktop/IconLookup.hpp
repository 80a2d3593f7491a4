#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace velvane {

// Finds the file of an application icon the way desktops do without a theme of their own: the
// fallback theme "hicolor" of every data folder, then the folders' "pixmaps". PNG and SVG files
// only. The theme's folders are listed once, at construction.
class IconLookup {
public:
    // `dataFolders` in order of precedence (the user's own first).
    explicit IconLookup(const std::vector<std::filesystem::path>& dataFolders);

    // The best file for drawing `icon` (a desktop entry's Icon value) at `size` pixels: that
    // size exactly, else a scalable one, else the nearest larger, else the largest smaller; an
    // earlier data folder wins between equals. An absolute path names the file itself; any other
    // value with a slash, or a bare "." or "..", finds nothing.
    std::optional<std::filesystem::path> find(std::string_view icon, int size) const;

private:
    struct ThemeFolder {
        std::filesystem::path path; // <data>/icons/hicolor/<size>/<context>
        int size = 0;               // 0 for scalable
        std::size_t rank = 0;       // the data folder's place
    };
    std::vector<ThemeFolder> themeFolders_;
    std::vector<std::filesystem::path> pixmapFolders_;
};

} // namespace velvane
