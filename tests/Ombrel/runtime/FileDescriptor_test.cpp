/*
 * Uses real pipes to check that FileDescriptor closes what it owns, and that writeAll returns 0 or
 * the errno value of the failure.
 */
#include "Ombrel/runtime/FileDescriptor.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

using namespace ombrel;

namespace {

// Asks the kernel about the bare number, so a descriptor that was really closed differs from one
// that a wrapper merely gave up.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

} // namespace

TEST(FileDescriptor, OwnsExactlyOneDescriptorThroughMovesAndResets) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    {
        FileDescriptor first(fds[0]);
        FileDescriptor second(std::move(first));
        EXPECT_FALSE(first.isOpen());
        EXPECT_EQ(second.get(), fds[0]);
        FileDescriptor third(fds[1]);
        third = std::move(second); // closes what third held
        EXPECT_FALSE(isOpen(fds[1]));
        EXPECT_TRUE(isOpen(fds[0]));
        EXPECT_EQ(third.close(), 0);
        EXPECT_FALSE(isOpen(fds[0]));
        EXPECT_EQ(third.close(), 0); // owns nothing now
    }
    EXPECT_EQ(FileDescriptor(-1).close(), 0);
}

TEST(FileDescriptor, WriteAllWritesEverythingOrSaysWhy) {
    int fds[2];
    // Without O_NONBLOCK the large write below would block for good, since nobody reads while it
    // runs.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    FileDescriptor reader(fds[0]), writer(fds[1]);
    const std::vector<std::uint8_t> small(1000, 7);
    EXPECT_EQ(writeAll(writer.get(), small), 0);
    std::vector<std::uint8_t> back(2000);
    EXPECT_EQ(::read(reader.get(), back.data(), back.size()), 1000);

    // More than the pipe holds: the write fails with the system's reason, not in silence.
    const std::vector<std::uint8_t> large(4 << 20, 1);
    EXPECT_EQ(writeAll(writer.get(), large), EAGAIN);
    EXPECT_EQ(writeAll(-1, small), EBADF);
}
