#include "Ombrel/phone/SavedMacsStorage.hpp"

#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace ombrel {
namespace {

// Two stores on one file stand for two processes: each keeps its own copy of the document, so
// only the file lock and the re-read inside it keep one writer from undoing the other.
TEST(SavedMacsStorageConcurrency, ConnectionsRecordedAtOnceAllSurvive) {
    testing::TemporaryFolder folder;
    SavedMacsStorage first(UserDefaults::open("phone", folder.path()));
    SavedMacsStorage second(UserDefaults::open("phone", folder.path()));
    constexpr int perThread = 40;

    auto record = [](const SavedMacsStorage& storage, const std::string& prefix) {
        for (int i = 0; i < perThread; ++i) {
            storage.recordConnection(prefix + std::to_string(i), WallTime(std::chrono::seconds(1'000'000'000 + i)),
                                     "Host", std::nullopt);
        }
    };
    std::thread a(record, std::cref(first), "a");
    std::thread b(record, std::cref(second), "b");
    std::thread c(record, std::cref(first), "c");
    a.join();
    b.join();
    c.join();

    EXPECT_EQ(SavedMacsStorage(UserDefaults::open("phone", folder.path())).loadUpdates().size(), 3u * perThread);
}

} // namespace
} // namespace ombrel
