#pragma once

#include "Velvane/platform/Clipboard.hpp"

#include <string>
#include <vector>

namespace velvane::testing {

// A clipboard held in memory. Other applications' copies are made with copy(); every change,
// our own writes included, signals at once, as the desktop's clipboard does.
class FakeClipboard final : public Clipboard {
public:
    static constexpr const char* textType = "text/plain;charset=utf-8";

    // Another application copies these items (the text, if any, under textType).
    void copy(std::vector<Item> items);
    void copyText(const std::string& text);

    void setOnChanged(std::function<void()> onChanged) override { onChanged_ = std::move(onChanged); }
    std::vector<std::string> types() override;
    std::optional<ombrel::Bytes> data(const std::string& type) override;
    std::optional<std::string> text() override;
    void writeText(const std::string& text) override;
    void writeItems(const std::vector<Item>& items) override;

    std::vector<Item> items;
    int dataReads = 0;
    int writes = 0;

private:
    void changed();
    std::function<void()> onChanged_;
};

} // namespace velvane::testing
