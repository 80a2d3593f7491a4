#include "Ombrel/runtime/ObserverList.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace ombrel;

TEST(ObserverList, ObserversChangingTheListWhileToldSeeAConsistentTurn) {
    ObserverList<int> list;
    std::vector<std::string> told;
    ObserverList<int>::Token second = 0, third = 0;
    // The first removes the third (not yet told) and adds a fourth (told from the next turn on).
    list.add([&](int value) {
        told.push_back("first " + std::to_string(value));
        list.remove(third);
        list.add([&](int v) { told.push_back("fourth " + std::to_string(v)); });
    });
    // The second removes itself: what it captured must stay alive until it returns.
    auto owned = std::make_shared<std::string>("second");
    second = list.add([&, owned](int value) {
        list.remove(second);
        told.push_back(*owned + " " + std::to_string(value));
    });
    owned.reset();
    third = list.add([&](int value) { told.push_back("third " + std::to_string(value)); });

    list.notify(1);
    EXPECT_EQ(told, (std::vector<std::string>{"first 1", "second 1"}));

    told.clear();
    list.notify(2);
    EXPECT_EQ(told, (std::vector<std::string>{"first 2", "fourth 2"}));
}
