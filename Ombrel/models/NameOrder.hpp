#pragma once

#include <memory>
#include <string_view>

namespace ombrel {

// The user's sort order for names, as a file browser lists them: the locale's collation, numbers
// compared by value ("App 2" before "App 10"), capitals and small letters together. Code point
// order when no collation can be made.
class NameOrder {
public:
    // With `ignoreCase`, names that differ only in letter case sort as equal.
    explicit NameOrder(bool ignoreCase = false);
    ~NameOrder();
    NameOrder(const NameOrder&) = delete;
    NameOrder& operator=(const NameOrder&) = delete;

    // Whether UTF-8 name `a` sorts strictly before `b`.
    bool before(std::string_view a, std::string_view b) const;

private:
    struct Collation;
    std::unique_ptr<Collation> collation_;
};

} // namespace ombrel
