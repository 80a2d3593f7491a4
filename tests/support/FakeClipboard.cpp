/*
 * Keeps the clipboard's items in a vector and signals the listener after each change. copy()
 * leaves the writes counter alone, while writeText() and writeItems() raise it. The items are
 * replaced before the signal, so a listener that reads back sees the new content.
 */
#include "support/FakeClipboard.hpp"

namespace velvane::testing {

void FakeClipboard::copy(std::vector<Item> newItems) {
    items = std::move(newItems);
    changed();
}

void FakeClipboard::copyText(const std::string& text) { copy({{textType, ombrel::toBytes(text)}}); }

std::vector<std::string> FakeClipboard::types() {
    std::vector<std::string> result;
    for (const auto& item : items) result.push_back(item.first);
    return result;
}

std::optional<ombrel::Bytes> FakeClipboard::data(const std::string& type) {
    ++dataReads;
    for (const auto& item : items) {
        // An item with empty bytes counts as having no data here, whereas text() accepts it.
        if (item.first == type && !item.second.empty()) return item.second;
    }
    return std::nullopt;
}

std::optional<std::string> FakeClipboard::text() {
    for (const auto& item : items) {
        if (item.first == textType) return ombrel::toString(item.second);
    }
    return std::nullopt;
}

void FakeClipboard::writeText(const std::string& text) {
    ++writes;
    items = {{textType, ombrel::toBytes(text)}};
    changed();
}

void FakeClipboard::writeItems(const std::vector<Item>& newItems) {
    ++writes;
    items = newItems;
    changed();
}

void FakeClipboard::changed() {
    if (onChanged_) onChanged_();
}

} // namespace velvane::testing
