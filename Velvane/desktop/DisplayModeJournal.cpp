/*
 * Keeps a record of display mode changes, an original and an applied mode per display, in a small
 * JSON file. Loading turns the file into a map and moves one it can't read out of the way. Saving
 * replaces the whole record rather than adding to it, so a caller passes the full set each time,
 * and an empty set removes the file. New content is written beside the old file and renamed over
 * it, so an interrupted save leaves the previous record in place.
 */
#include "Velvane/desktop/DisplayModeJournal.hpp"

#include "Ombrel/coding/Json.hpp"
#include "Ombrel/runtime/Logger.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace velvane {
namespace {

// A handful of displays fit in a few kilobytes; anything much larger is not ours.
constexpr std::uintmax_t kMaxFileBytes = 256 * 1024;

// Built at the first call, so it doesn't depend on the order in which globals of different source
// files are initialised.
const ombrel::Logger& log() {
    static const ombrel::Logger logger(std::string(ombrel::Logger::applicationName), "DisplayScaler");
    return logger;
}

// The stored form of a display mode, with the nested spec flattened into one object.
struct SavedMode {
    std::uint64_t id = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    double refreshRate = 0;
    bool isUsableForDesktopGUI = false;

    static constexpr auto codingFields() {
        using ombrel::field;
        // These strings are the keys in the file; after changing one, files written earlier no
        // longer match.
        return std::make_tuple(field("id", &SavedMode::id), field("width", &SavedMode::width),
                               field("height", &SavedMode::height), field("pixelWidth", &SavedMode::pixelWidth),
                               field("pixelHeight", &SavedMode::pixelHeight),
                               field("refreshRate", &SavedMode::refreshRate),
                               field("isUsableForDesktopGUI", &SavedMode::isUsableForDesktopGUI));
    }

    static SavedMode from(const DisplayMode& mode) {
        const auto& s = mode.spec;
        // Values are matched by position here and in mode(), so both must follow the order of
        // declaration. Width and height share a type, and swapping them would still compile.
        return {mode.id, s.width, s.height, s.pixelWidth, s.pixelHeight, s.refreshRate, s.isUsableForDesktopGUI};
    }
    DisplayMode mode() const {
        return {id, {width, height, pixelWidth, pixelHeight, refreshRate, isUsableForDesktopGUI}};
    }
};

struct SavedChange {
    std::uint32_t display = 0;
    SavedMode original;
    SavedMode applied;

    static constexpr auto codingFields() {
        using ombrel::field;
        return std::make_tuple(field("display", &SavedChange::display), field("original", &SavedChange::original),
                               field("applied", &SavedChange::applied));
    }
};

struct SavedState {
    std::vector<SavedChange> changes;

    static constexpr auto codingFields() { return std::make_tuple(ombrel::field("changes", &SavedState::changes)); }
};

// One write may take only part of the data: if 600 of 1000 bytes go out, the next round starts at
// byte 600 with 400 left. An interrupted call is repeated; any other error returns false with
// errno still set for the caller.
bool writeAll(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// A rename or removal changes the folder, not the file's content, so the folder needs its own sync
// to make it last through a power loss. This is best effort: a failure here isn't reported.
void syncFolder(const std::filesystem::path& folder) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    ::fsync(dir);
    ::close(dir);
}

} // namespace

DisplayModeJournal::DisplayModeJournal(std::filesystem::path file) : file_(std::move(file)) {}

std::filesystem::path DisplayModeJournal::defaultPath() {
    std::filesystem::path base;
    // Only an absolute path is accepted; a relative one is passed over in favour of the home
    // folder.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') {
        base = state;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home && *home ? home : "/tmp") / ".local" / "state";
    }
    return base / "quorin" / "display-modes.json";
}

// No file is the normal case and gives an empty map. A file that is too large or doesn't decode
// gives an empty map as well, but is renamed first.
DisplayModeJournal::Changes DisplayModeJournal::load() const {
    Changes changes;
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec)) return changes;
    bool good = false;
    const auto size = std::filesystem::file_size(file_, ec);
    // The size is checked before reading, so an oversized file is never pulled into memory.
    if (!ec && size <= kMaxFileBytes) {
        std::ifstream in(file_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        try {
            const auto state = ombrel::fromJson<SavedState>(ombrel::parseJson(text.str()));
            for (const auto& saved : state.changes) {
                // If a display appears twice, its last entry wins.
                changes.insert_or_assign(saved.display, Change{saved.original.mode(), saved.applied.mode()});
            }
            good = true;
        } catch (const ombrel::DecodingError&) {
        }
    }
    if (!good) {
        // The seconds since 1970 are added to the name, as in
        // "display-modes.json.unreadable-1700000000". Once moved, the file is neither read again
        // by the next load nor overwritten by the next save.
        auto aside = file_;
        aside += ".unreadable-" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                     std::chrono::system_clock::now().time_since_epoch())
                                                     .count());
        std::filesystem::rename(file_, aside, ec);
        log().error("Display state file could not be read; kept as " + aside.filename().string());
        changes.clear();
    }
    return changes;
}

bool DisplayModeJournal::save(const Changes& changes) const {
    std::error_code ec;
    if (changes.empty()) {
        // Removing a file that isn't there returns false without an error, and that counts as
        // success.
        if (!std::filesystem::remove(file_, ec) && ec) {
            log().error("Couldn't clear the display state file: " + ec.message());
            return false;
        }
        syncFolder(file_.parent_path());
        return true;
    }
    SavedState state;
    for (const auto& [display, change] : changes) {
        state.changes.push_back({display, SavedMode::from(change.original), SavedMode::from(change.applied)});
    }
    const std::string text = ombrel::dumpJson(ombrel::toJson(state));

    // The error isn't looked at here: if the folder is missing, opening the temporary file fails
    // and is reported.
    std::filesystem::create_directories(file_.parent_path(), ec);
    // In the same folder as the target, because a rename replaces a file in one step only within a
    // file system.
    auto temp = file_;
    temp += ".tmp";
    // Truncating clears what an interrupted save may have left. A symbolic link in this place is
    // refused, and a newly created file is readable by its owner only.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        log().error("Couldn't write the display state file: " + std::string(std::strerror(errno)));
        return false;
    }
    // The content is synced before the rename; otherwise a crash could leave the final name
    // pointing at data that never reached the disk.
    const bool written = writeAll(fd, text) && ::fsync(fd) == 0;
    // Kept now because close may overwrite errno.
    const int writeError = errno;
    ::close(fd);
    // The rename is tried only after a complete write. On either failure the temporary file is
    // removed and the previous record stays untouched.
    if (!written || ::rename(temp.c_str(), file_.c_str()) != 0) {
        log().error("Couldn't write the display state file: " + std::string(std::strerror(written ? errno : writeError)));
        ::unlink(temp.c_str());
        return false;
    }
    syncFolder(file_.parent_path());
    return true;
}

} // namespace velvane
