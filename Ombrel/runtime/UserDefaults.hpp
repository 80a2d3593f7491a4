#pragma once

#include "Ombrel/coding/Json.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ombrel {

// Small persisted settings: one JSON document per domain, <directory>/<domain>.json (the host
// passes its settings folder),
// rewritten atomically (temporary file, fsync, rename) on every change. Reads are typed: a value of
// another type reads as absent. Byte data is stored as {"$data": "<Base64>"} so that it never
// reads as a string. Safe to use from several threads.
class UserDefaults {
public:
    // Loads the domain's document; a missing file is an empty store. A document that cannot be
    // read is moved aside (never overwritten) and the store starts empty.
    static std::shared_ptr<UserDefaults> open(std::string_view domain, const std::filesystem::path& directory);
    // A store that lives only in memory, for tests and for callers that must not persist.
    static std::shared_ptr<UserDefaults> inMemory();

    std::optional<std::string> string(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<std::int64_t> integer(std::string_view key) const;
    std::optional<double> number(std::string_view key) const;
    std::optional<Bytes> data(std::string_view key) const;
    std::optional<Json> value(std::string_view key) const;

    void setString(std::string_view key, std::string value);
    void setBoolean(std::string_view key, bool value);
    void setInteger(std::string_view key, std::int64_t value);
    void setNumber(std::string_view key, double value);
    void setData(std::string_view key, const Bytes& value);
    void setValue(std::string_view key, Json value);
    void remove(std::string_view key);

    // Runs `body` as one critical section of read-modify-write steps: against other threads of this
    // process (one process-wide lock) and, for a file store, against other processes (an exclusive
    // flock on "<file>.lock", with the document read again from disk before `body` runs). The
    // steps inside write through as usual. Nesting on the same thread is allowed.
    void transaction(const std::function<void()>& body);

    // The path of the backing file, or none for an in-memory store.
    const std::optional<std::filesystem::path>& path() const { return path_; }

    explicit UserDefaults(std::optional<std::filesystem::path> path);

private:
    void load();
    void persistLocked() const;

    std::optional<std::filesystem::path> path_;
    mutable std::mutex mutex_;
    int transactionDepth_ = 0; // guarded by the process-wide transaction lock
    Json document_ = Json::object();
};

using UserDefaultsPtr = std::shared_ptr<UserDefaults>;

} // namespace ombrel
