/*
 * Lowers the soft descriptor limit of the test process to 64 and expects raiseDescriptorLimit to
 * bring it back up to the hard limit and to return that value.
 */
#include "Ombrel/runtime/DescriptorLimit.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

using namespace ombrel;

TEST(DescriptorLimit, TheSoftLimitIsRaisedToTheHardOne) {
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    if (original.rlim_max <= 64) GTEST_SKIP() << "the hard descriptor limit leaves no room to lower the soft one";
    rlimit lowered{64, original.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

    auto now = raiseDescriptorLimit();
    rlimit after{};
    getrlimit(RLIMIT_NOFILE, &after);
    // Restored before the assertions, because a failing ASSERT returns at once and would leave the
    // limit changed for later tests.
    setrlimit(RLIMIT_NOFILE, &original);
    ASSERT_TRUE(now);
    EXPECT_EQ(*now, static_cast<std::uint64_t>(original.rlim_max));
    EXPECT_EQ(after.rlim_cur, original.rlim_max);
}
