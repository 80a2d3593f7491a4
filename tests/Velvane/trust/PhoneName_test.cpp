#include "Velvane/trust/PhoneName.hpp"

#include <gtest/gtest.h>

using namespace velvane;

TEST(PhoneName, StripsControlsCapsLengthAndKeepsUTF8Whole) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::string e = "\xC3\xA9"; // é
    const std::vector<Case> cases = {
        {"Ann's phone", "Ann's phone"},
        {"a\tb\nc\rd\x7f" "e", "abcde"},
        {"x\xC2\x85y\xC2\x9Fz", "xyz"},               // C1 controls
        {"p\xE2\x80\xA8q\xE2\x80\xA9r", "pqr"},       // line and paragraph separators
        {"bad\xFF\xC3", "bad\xEF\xBF\xBD\xEF\xBF\xBD"}, // stray bytes become U+FFFD
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},       // an overlong form is not a slash
        {std::string(100, 'a') + "b", std::string(100, 'a')},
        {[&] { std::string s; for (int i = 0; i < 120; ++i) s += e; return s; }(),
         [&] { std::string s; for (int i = 0; i < 100; ++i) s += e; return s; }()},
        {"\xF0\x9F\x98\x80 smile", "\xF0\x9F\x98\x80 smile"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(PhoneName::clean(c.input), c.expected) << c.input;
    // Controls do not count toward the cap.
    EXPECT_EQ(PhoneName::clean(std::string(50, '\x01') + std::string(100, 'z')), std::string(100, 'z'));
}
