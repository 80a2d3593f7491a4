/*
 * Keeps one JSON object in memory, answers typed reads from it and rewrites the whole file after a
 * change. The typed getters go through value(), which copies the entry under mutex_; the typed
 * setters go through setValue(), which changes and saves under that same lock. transaction() takes
 * the process-wide lock, then the file lock, then reloads. It doesn't hold mutex_ while the body
 * runs, so the body can call getters and setters.
 */
#include "Ombrel/runtime/UserDefaults.hpp"

#include "Ombrel/runtime/AtomicFile.hpp"
#include "Ombrel/runtime/FileDescriptor.hpp"
#include "Ombrel/runtime/Logger.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

namespace ombrel {
namespace {

constexpr std::string_view kDataKey = "$data";
// 16 MiB, or 16,777,216 bytes; a larger file is not parsed and counts as unreadable.
constexpr std::uintmax_t kMaxDocumentBytes = 16 * 1024 * 1024;

const Logger& log() {
    static const Logger logger(std::string(Logger::libraryName), "UserDefaults");
    return logger;
}

} // namespace

std::shared_ptr<UserDefaults> UserDefaults::open(std::string_view domain, const std::filesystem::path& directory) {
    auto store = std::make_shared<UserDefaults>(directory / (std::string(domain) + ".json"));
    store->load();
    return store;
}

std::shared_ptr<UserDefaults> UserDefaults::inMemory() {
    // Without a path, load() and persistLocked() return early, so nothing touches the disk.
    return std::make_shared<UserDefaults>(std::nullopt);
}

UserDefaults::UserDefaults(std::optional<std::filesystem::path> path) : path_(std::move(path)) {}

void UserDefaults::load() {
    std::lock_guard lock(mutex_);
    if (!path_) return;
    std::error_code ec;
    if (!std::filesystem::exists(*path_, ec)) {
        // Also matters on a reload: if the file has gone since the last read, the old values must
        // not linger in memory.
        document_ = Json::object();
        return;
    }
    bool good = false;
    auto size = std::filesystem::file_size(*path_, ec);
    if (!ec && size <= kMaxDocumentBytes) {
        std::ifstream in(*path_, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        try {
            Json doc = parseJson(buffer.str());
            // Valid JSON of another kind, such as an array, is refused too, since lookups by key
            // need an object.
            if (doc.is_object()) {
                document_ = std::move(doc);
                good = true;
            }
        } catch (const DecodingError&) {
        }
    }
    if (!good) {
        // Keep the unreadable file for the user rather than replacing it on the next write.
        auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
        auto aside = *path_;
        aside += ".unreadable-" + std::to_string(stamp);
        std::filesystem::rename(*path_, aside, ec);
        log().error("Settings file " + path_->filename().string() + " could not be read; kept as " +
                    aside.filename().string());
    }
}

// The caller must hold mutex_. A failed write is only logged: the new value stays in memory and
// the setter returns normally.
void UserDefaults::persistLocked() const {
    if (!path_) return;
    if (const int error = writeFileAtomically(*path_, dumpJson(document_), 0600)) {
        log().error("Couldn't write settings: " + std::string(std::strerror(error)));
    }
}

void UserDefaults::transaction(const std::function<void()>& body) {
    // One lock for every store of the process: a transaction may span two stores (a migration).
    static std::recursive_mutex processWide;
    std::lock_guard guard(processWide);
    // A nested call on this store already holds the flock. Opening the lock file again would give
    // a second open file description, and its flock would wait for the first one forever. A memory
    // store needs only the process-wide lock.
    if (transactionDepth_ > 0 || !path_) {
        ++transactionDepth_;
        struct Depth {
            int& depth;
            ~Depth() { --depth; }
        } depth{transactionDepth_};
        body();
        return;
    }

    std::error_code ec;
    std::filesystem::create_directories(path_->parent_path(), ec);
    // The lock sits on a file of its own because each save replaces the document by rename; a lock
    // on the document would stay with the replaced file.
    auto lockPath = *path_;
    lockPath += ".lock";
    int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd >= 0) {
        // A signal can interrupt the wait, so EINTR tries again.
        while (::flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
        }
    } else {
        log().error("Couldn't lock settings: " + std::string(std::strerror(errno)));
    }
    struct Release {
        int fd;
        int& depth;
        ~Release() {
            --depth;
            if (fd >= 0) ::close(fd); // closing the descriptor drops the flock
        }
    } release{lockFd, transactionDepth_};
    // Raised once release exists, so the count is balanced even when load() or the body throws.
    ++transactionDepth_;
    load(); // another process may have written since this store last read the file
    body();
}

std::optional<Json> UserDefaults::value(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = document_.find(key);
    if (it == document_.end()) return std::nullopt;
    return *it;
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
    auto v = value(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<bool> UserDefaults::boolean(std::string_view key) const {
    auto v = value(key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<std::int64_t> UserDefaults::integer(std::string_view key) const {
    auto v = value(key);
    if (!v || !v->is_number_integer()) return std::nullopt;
    // An unsigned value above INT64_MAX, such as 9223372036854775808, reads as absent instead of
    // turning negative.
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return std::nullopt;
    return v->get<std::int64_t>();
}

std::optional<double> UserDefaults::number(std::string_view key) const {
    auto v = value(key);
    // Integers are accepted here as well: a stored 3 reads as 3.0, while integer() refuses a
    // stored 3.5.
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

std::optional<Bytes> UserDefaults::data(std::string_view key) const {
    auto v = value(key);
    // Only an object whose single member is "$data" counts as bytes; one with further members is
    // an ordinary JSON value.
    if (!v || !v->is_object() || v->size() != 1) return std::nullopt;
    auto it = v->find(kDataKey);
    if (it == v->end() || !it->is_string()) return std::nullopt;
    return base64::decode(it->get<std::string>());
}

void UserDefaults::setValue(std::string_view key, Json value) {
    (void)dumpJson(value); // refuses text that is not UTF-8 before anything changes
    // Held through the save, so that the file receives changes in the order memory did.
    std::lock_guard lock(mutex_);
    document_[std::string(key)] = std::move(value);
    persistLocked();
}

void UserDefaults::setString(std::string_view key, std::string value) { setValue(key, Json(std::move(value))); }
void UserDefaults::setBoolean(std::string_view key, bool value) { setValue(key, Json(value)); }
void UserDefaults::setInteger(std::string_view key, std::int64_t value) { setValue(key, Json(value)); }
void UserDefaults::setNumber(std::string_view key, double value) {
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(value)) throw EncodingError("Settings cannot hold a number that is not finite.");
    setValue(key, Json(value));
}
void UserDefaults::setData(std::string_view key, const Bytes& value) {
    Json wrapped = Json::object();
    wrapped[std::string(kDataKey)] = base64::encode(value);
    setValue(key, std::move(wrapped));
}

void UserDefaults::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto it = document_.find(key);
    // An absent key returns before the save, so the file is not rewritten for nothing.
    if (it == document_.end()) return;
    document_.erase(it);
    persistLocked();
}

} // namespace ombrel
