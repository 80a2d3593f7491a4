/*
 * Finds an icon file by name in the hicolor theme and pixmaps folders of several data folders. The
 * constructor lists the theme's size and context folders once and sorts them. find() tests for the
 * files themselves at call time, so an icon added later to a listed folder is found, while a new
 * theme folder is not. Theme hits compete by a size score, and pixmaps are tried when the theme
 * has none.
 */
#include "Velvane/desktop/IconLookup.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>

namespace velvane {
namespace {

// "48x48" -> 48; "scalable" -> 0; anything else (scaled "48x48@2", "symbolic") -> none.
std::optional<int> folderSize(const std::string& name) {
    if (name == "scalable") return 0;
    const auto x = name.find('x');
    if (x == std::string::npos || x == 0) return std::nullopt;
    int w = 0;
    int h = 0;
    const char* begin = name.data();
    const char* end = begin + name.size();
    auto [p, ec] = std::from_chars(begin, begin + x, w);
    if (ec != std::errc{} || p != begin + x) return std::nullopt;
    // Parsing must reach the end of the name: for "48x48@2" it stops at the @ and the folder is
    // rejected, as is an uneven "48x32".
    auto [q, ec2] = std::from_chars(begin + x + 1, end, h);
    if (ec2 != std::errc{} || q != end || w != h || w <= 0) return std::nullopt;
    return w;
}

bool isFile(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

bool hasImageExtension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    // Goes through unsigned char because tolower is undefined for negative values, which a plain
    // char may hold for non-ASCII bytes.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".png" || ext == ".svg";
}

} // namespace

IconLookup::IconLookup(const std::vector<std::filesystem::path>& dataFolders) {
    for (std::size_t rank = 0; rank < dataFolders.size(); ++rank) {
        const auto theme = dataFolders[rank] / "icons" / "hicolor";
        std::error_code ec;
        // A data folder without this theme sets ec and gives an empty range, so it adds no theme
        // folders.
        for (const auto& sizeEntry : std::filesystem::directory_iterator(theme, ec)) {
            const auto size = folderSize(sizeEntry.path().filename().string());
            if (!size || !sizeEntry.is_directory(ec)) continue;
            std::error_code inner;
            for (const auto& context : std::filesystem::directory_iterator(sizeEntry.path(), inner)) {
                if (context.is_directory(inner)) themeFolders_.push_back({context.path(), *size, rank});
            }
        }
        pixmapFolders_.push_back(dataFolders[rank] / "pixmaps");
    }
    // Listing order is the file system's; the choice must not depend on it.
    std::stable_sort(themeFolders_.begin(), themeFolders_.end(), [](const ThemeFolder& a, const ThemeFolder& b) {
        // Precedence comes first, so find() meets the files of an earlier data folder first and
        // keeps them on a tie.
        return a.rank != b.rank ? a.rank < b.rank : a.path < b.path;
    });
}

std::optional<std::filesystem::path> IconLookup::find(std::string_view icon, int size) const {
    if (icon.empty() || icon == "." || icon == "..") return std::nullopt;
    const std::filesystem::path named{std::string(icon)};
    if (named.is_absolute()) {
        if (isFile(named) && hasImageExtension(named)) return named;
        return std::nullopt;
    }
    if (icon.find('/') != std::string_view::npos) return std::nullopt;

    // Older entries name the file with its extension.
    std::string stem(icon);
    for (std::string_view ext : {".png", ".svg", ".xpm"}) {
        // The length test keeps a bare ".png" from becoming an empty stem. Other dots are left
        // alone, so "org.example.App" stays whole.
        if (stem.size() > ext.size() && stem.ends_with(ext)) {
            stem.resize(stem.size() - ext.size());
            break;
        }
    }

    // Lower is better: exact size, scalable, larger (nearest first), smaller (largest first).
    const auto score = [size](int found) -> long {
        // For size 48, a 48 folder scores 0, scalable 1, 64 scores 18, 256 scores 210 and 32
        // scores 1,000,016.
        if (found == size) return 0;
        if (found == 0) return 1;
        if (found > size) return 2 + (found - size);
        return 1'000'000 + (size - found);
    };
    std::optional<std::filesystem::path> best;
    long bestScore = 0;
    for (const auto& folder : themeFolders_) {
        for (std::string_view ext : {".png", ".svg"}) {
            auto candidate = folder.path / (stem + std::string(ext));
            if (!isFile(candidate)) continue;
            const long s = score(folder.size);
            // Strictly less, so on a tie the first hit stays: the earlier data folder, and PNG
            // before SVG within one folder.
            if (!best || s < bestScore) {
                best = std::move(candidate);
                bestScore = s;
            }
        }
    }
    if (best) return best;
    for (const auto& folder : pixmapFolders_) {
        for (std::string_view ext : {".png", ".svg"}) {
            auto candidate = folder / (stem + std::string(ext));
            if (isFile(candidate)) return candidate;
        }
    }
    return std::nullopt;
}

} // namespace velvane
