#pragma once

#include "Ombrel/coding/Bytes.hpp"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velvane {

// The desktop's clipboard (the one filled by copy, not the selection), by MIME type. Confined to
// the main queue; reads may wait for the application that owns the clipboard.
class Clipboard {
public:
    using Item = std::pair<std::string, ombrel::Bytes>; // MIME type and bytes

    virtual ~Clipboard() = default;

    // Called on the main queue each time the clipboard's content changes, whoever changed it: our
    // own writes included, and for those before the write returns.
    virtual void setOnChanged(std::function<void()> onChanged) = 0;

    // The types of what is on the clipboard now, as the owner offers them; empty when it is empty.
    virtual std::vector<std::string> types() = 0;
    // The bytes under one type; none when that type is not offered or cannot be read.
    virtual std::optional<ombrel::Bytes> data(const std::string& type) = 0;
    // The plain text in UTF-8, converted from whichever text type is offered; none without text.
    virtual std::optional<std::string> text() = 0;

    // Replaces the clipboard's content with plain text.
    virtual void writeText(const std::string& text) = 0;
    // Replaces the clipboard's content with these typed items.
    virtual void writeItems(const std::vector<Item>& items) = 0;
};

} // namespace velvane
