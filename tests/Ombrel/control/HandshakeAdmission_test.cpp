#include "Ombrel/control/HandshakeAdmission.hpp"

#include <gtest/gtest.h>

using namespace ombrel;

namespace {

// The hook the listener uses to make its next key runs once per admitted connection, when its
// place is given back, whichever slot object holds the place by then.
TEST(HandshakeAdmissionTest, ReleaseHookRunsOnceWhenThePlaceIsGivenBack) {
    auto admission = HandshakeAdmission::make({2, 1});
    int released = 0;
    auto slot = admission->admit("10.0.0.1", [&] { ++released; });
    ASSERT_TRUE(slot);
    EXPECT_FALSE(admission->admit("10.0.0.1", [&] { ++released; })); // per-address limit
    EXPECT_EQ(released, 0);

    HandshakeSlot moved = std::move(*slot);
    slot.reset(); // the moved-from slot holds nothing and calls nothing
    EXPECT_EQ(released, 0);
    EXPECT_EQ(admission->pending(), 1u);

    moved.release();
    EXPECT_EQ(released, 1);
    EXPECT_EQ(admission->pending(), 0u);
    moved.release();
    EXPECT_EQ(released, 1);

    {
        auto again = admission->admit("10.0.0.1", [&] { ++released; });
        ASSERT_TRUE(again);
        *again = std::move(moved); // replacing a held place gives it back
        EXPECT_EQ(released, 2);
    }
    EXPECT_EQ(released, 2);
    EXPECT_EQ(admission->pending(), 0u);
}

} // namespace
