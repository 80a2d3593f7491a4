#pragma once

#include "Velvane/platform/Clipboard.hpp"

#include <memory>

class QClipboard;

namespace velvane {

// The clipboard through Qt. Lives on the thread of the running Qt application (the main queue in
// the host), which must exist before this object and outlive it.
class QtClipboard final : public Clipboard {
public:
    QtClipboard();
    ~QtClipboard() override;
    QtClipboard(const QtClipboard&) = delete;
    QtClipboard& operator=(const QtClipboard&) = delete;

    void setOnChanged(std::function<void()> onChanged) override;
    std::vector<std::string> types() override;
    std::optional<ombrel::Bytes> data(const std::string& type) override;
    std::optional<std::string> text() override;
    void writeText(const std::string& text) override;
    void writeItems(const std::vector<Item>& items) override;

private:
    struct Connection;

    QClipboard* clipboard_;
    std::unique_ptr<Connection> connection_;
    std::function<void()> onChanged_;
};

} // namespace velvane
