/*
 * Lists the installed applications and launches them by id. A load runs a scan on the catalogue's
 * queue: it walks the data folders, reads each desktop entry, fetches its icon through a cache and
 * passes the sorted list to the main queue. The same scan replaces the table of launchable files,
 * which a launch consults on that queue, so nothing can be launched before a first load. State
 * sits in a shared core that posted jobs hold on to, so they can finish after the catalogue itself
 * is gone.
 */
#include "Velvane/desktop/AppCatalog.hpp"

#include "Ombrel/models/NameOrder.hpp"
#include "Ombrel/protocol/AppInfo.hpp"
#include "Velvane/desktop/IconLookup.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>

namespace velvane {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDesktopSuffix = ".desktop";
// Bounds on a walk of one applications folder: deep or huge trees are not application folders.
constexpr int kMaxDepth = 8;
constexpr std::size_t kMaxEntriesPerFolder = 20'000;

// None when the time can't be read, for instance because the file is gone; a stamp then compares
// as "no time" instead of the scan failing.
std::optional<fs::file_time_type> modified(const fs::path& path) {
    std::error_code ec;
    const auto time = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return time;
}

// Every desktop file below `root`, as (id, path), ids in sorted order.
std::vector<std::pair<std::string, fs::path>> desktopFiles(const fs::path& root) {
    std::map<std::string, fs::path> relative; // sorted: the walk's order is the file system's
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    std::size_t seen = 0;
    // A missing root sets the error and gives an empty list; an error on the way ends the walk but
    // keeps what was found so far.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Hidden names, folders and unrelated files count as well, so the limit bounds the work
        // done and not just the results.
        if (++seen > kMaxEntriesPerFolder) break;
        const auto& path = it->path();
        const auto name = path.filename().string();
        std::error_code typeError;
        if (name.starts_with(".")) {
            if (it->is_directory(typeError)) it.disable_recursion_pending();
            continue;
        }
        if (it->is_directory(typeError)) {
            // Entries directly in the root have depth 0, so a folder at depth 8 is seen but not
            // entered.
            if (it.depth() >= kMaxDepth) it.disable_recursion_pending();
            continue;
        }
        if (name.size() <= kDesktopSuffix.size() || !name.ends_with(kDesktopSuffix)) continue;
        // This test follows links, so a linked desktop file counts, whereas the iterator by
        // default doesn't enter linked folders.
        if (!it->is_regular_file(typeError)) continue;
        relative.emplace(path.lexically_relative(root).generic_string(), path);
    }
    std::vector<std::pair<std::string, fs::path>> files;
    // Two paths can give one id: "a-b.desktop" and "a/b.desktop" do. "-" sorts before "/", so the
    // flat file comes first, and the scan keeps the first one it can read.
    for (auto& [rel, path] : relative) files.emplace_back(AppCatalog::desktopID(rel), std::move(path));
    return files;
}

} // namespace

struct AppCatalog::Core {
    // What an icon was drawn from. Any difference, such as another icon file being found for the
    // same entry, makes the cached drawing stale.
    struct Stamp {
        std::optional<fs::file_time_type> entryModified;
        std::optional<fs::path> iconFile;
        std::optional<fs::file_time_type> iconModified;
        bool operator==(const Stamp&) const = default;
    };
    struct CachedIcon {
        Stamp stamp;
        // Empty when there was no icon or none could be drawn; that result is cached too and not
        // tried again until the stamp changes.
        std::optional<ombrel::Bytes> png;
    };

    ombrel::QueuePtr queue;
    ombrel::QueuePtr mainQueue;
    std::shared_ptr<DesktopApplications> apps;
    std::shared_ptr<IconRenderer> icons;
    std::string ownID;
    Folders folders;
    // Only touched on `queue`.
    std::map<fs::path, CachedIcon> iconCache;
    // The desktop files of the last scan's entries, by id.
    std::map<std::string, fs::path> launchable;

    std::optional<ombrel::Bytes> icon(const fs::path& entryFile, const std::string& iconKey, const IconLookup& lookup) {
        // The lookup runs even for a cached entry, since its result is part of the comparison.
        // Times are taken before drawing, so a file changed meanwhile shows a newer time at the
        // next scan and is drawn again.
        Stamp stamp{modified(entryFile), lookup.find(iconKey, ombrel::AppInfo::iconPixelSize), std::nullopt};
        if (stamp.iconFile) stamp.iconModified = modified(*stamp.iconFile);
        if (const auto cached = iconCache.find(entryFile);
            cached != iconCache.end() && cached->second.stamp == stamp) {
            return cached->second.png;
        }
        std::optional<ombrel::Bytes> png;
        if (stamp.iconFile) {
            // The smaller size is tried when the larger can't be drawn or takes too many bytes. If
            // both fail, the application is listed without an icon.
            for (int size : {ombrel::AppInfo::iconPixelSize, ombrel::AppInfo::fallbackIconPixelSize}) {
                auto drawn = icons->renderPNG(*stamp.iconFile, size);
                if (drawn && drawn->size() <= ombrel::AppInfo::maxIconBytes) {
                    png = std::move(drawn);
                    break;
                }
            }
        }
        iconCache.insert_or_assign(entryFile, CachedIcon{std::move(stamp), png});
        return png;
    }

    std::vector<Entry> scan() {
        const auto dataFolders = folders();
        const IconLookup lookup(dataFolders);
        std::set<std::string> seen;
        std::map<std::string, fs::path> listed;
        std::vector<Entry> entries;
        for (const auto& folder : dataFolders) {
            for (const auto& [id, file] : desktopFiles(folder / "applications")) {
                if (seen.contains(id)) continue; // an earlier folder's entry overrides this one
                const auto info = apps->read(file);
                if (!info) continue;
                // The id is claimed before the checks for hidden entries, so a hidden entry in the
                // user's folder also removes the system's entry of that id. An unreadable file has
                // claimed nothing, and a later folder may still supply the application.
                seen.insert(id);
                if (info->hidden || info->noDisplay || id == ownID) continue;
                listed.insert_or_assign(id, file);
                // Ids are longer than the suffix, as desktopFiles ensures, so the stem is never
                // empty: "editor.desktop" gives "editor".
                const std::string stem = id.substr(0, id.size() - kDesktopSuffix.size());
                ombrel::AppInfo app{stem, info->name.empty() ? stem : info->name, icon(file, info->icon, lookup)};
                entries.push_back({std::move(app), id});
            }
        }
        // Replaced as a whole, so an application missing from the latest scan can no longer be
        // launched.
        launchable = std::move(listed);
        const ombrel::NameOrder order;
        // Stable, so applications whose names rank equal keep the order of the scan.
        std::stable_sort(entries.begin(), entries.end(),
                         [&](const Entry& a, const Entry& b) { return order.before(a.info.name, b.info.name); });
        return entries;
    }
};

AppCatalog::AppCatalog(ombrel::QueueFactory& queues, ombrel::QueuePtr mainQueue,
                       std::shared_ptr<DesktopApplications> apps, std::shared_ptr<IconRenderer> icons,
                       std::string ownDesktopID, Folders folders)
    : core_(std::make_shared<Core>()) {
    core_->queue = queues.makeQueue(queueLabel);
    core_->mainQueue = std::move(mainQueue);
    core_->apps = std::move(apps);
    core_->icons = std::move(icons);
    core_->ownID = std::move(ownDesktopID);
    core_->folders = std::move(folders);
}

AppCatalog::~AppCatalog() = default;

void AppCatalog::load(std::function<void(std::vector<Entry>)> completion) {
    core_->queue->post([core = core_, completion = std::move(completion)]() mutable {
        auto entries = core->scan();
        core->mainQueue->post([completion = std::move(completion), entries = std::move(entries)]() mutable {
            completion(std::move(entries));
        });
    });
}

void AppCatalog::launch(const Entry& entry, std::function<void(std::string error)> completion) {
    // Only the id is taken from the entry. Sharing the queue with load means a launch never sees
    // the table half replaced.
    core_->queue->post([core = core_, id = entry.launchTarget, completion = std::move(completion)] {
        const auto file = core->launchable.find(id);
        if (file == core->launchable.end()) {
            completion("The application isn't in the list of installed applications.");
            return;
        }
        completion(core->apps->launch(file->second));
    });
}

std::vector<fs::path> AppCatalog::dataFolders() {
    std::vector<fs::path> folders;
    const auto absolute = [](std::string_view p) { return !p.empty() && p.front() == '/'; };
    // A relative value is treated as if it were unset and falls through to HOME; without a usable
    // HOME there is no user folder at all.
    if (const char* home = std::getenv("XDG_DATA_HOME"); home && absolute(home)) {
        folders.emplace_back(home);
    } else if (const char* user = std::getenv("HOME"); user && absolute(user)) {
        folders.push_back(fs::path(user) / ".local" / "share");
    }
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    // The defaults stand in only for an unset or empty variable. "/opt/share::data:/usr/share"
    // gives /opt/share and /usr/share, and a list of relative paths alone gives nothing.
    std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    std::stringstream parts(list);
    for (std::string part; std::getline(parts, part, ':');) {
        if (absolute(part)) folders.emplace_back(part);
    }
    return folders;
}

std::string AppCatalog::desktopID(const fs::path& relativePath) {
    std::string id = relativePath.generic_string();
    std::replace(id.begin(), id.end(), '/', '-');
    return id;
}

} // namespace velvane
