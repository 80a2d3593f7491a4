/*
 * Eight threads write 25 integers each into one UserDefaults, and a second one opened on the same
 * folder must then find all 200.
 */
#include "Ombrel/runtime/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>

using namespace ombrel;
namespace fs = std::filesystem;

TEST(UserDefaultsConcurrency, WritersOnManyThreadsLoseNoKey) {
    fs::path dir = fs::temp_directory_path() / ("quorin-defaults-mt-" + std::to_string(::getpid()));
    // Files left by an earlier process with the same id could otherwise pass for keys written
    // here.
    fs::remove_all(dir);
    auto d = UserDefaults::open("mt", dir);
    constexpr int threads = 8;
    constexpr int perThread = 25;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                std::string key = "k" + std::to_string(t) + "-" + std::to_string(i);
                // The value names its writer, so a mix-up shows: thread 3 at index 7 stores 3007.
                d->setInteger(key, t * 1000 + i);
                EXPECT_EQ(d->integer(key), t * 1000 + i);
            }
        });
    }
    for (auto& w : workers) w.join();

    auto reopened = UserDefaults::open("mt", dir);
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < perThread; ++i) {
            EXPECT_EQ(reopened->integer("k" + std::to_string(t) + "-" + std::to_string(i)), t * 1000 + i);
        }
    }
    fs::remove_all(dir);
}
