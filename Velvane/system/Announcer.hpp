#pragma once

#include "Velvane/platform/ScreenReader.hpp"

#include <memory>
#include <string_view>

namespace velvane {

// Has the screen reader speak a short text, when one runs; otherwise the text goes nowhere (no
// speech service is started for it).
class Announcer {
public:
    explicit Announcer(std::shared_ptr<ScreenReader> reader) : reader_(std::move(reader)) {}

    void announce(std::string_view text) {
        if (reader_ && reader_->isRunning()) reader_->speak(text);
    }

private:
    std::shared_ptr<ScreenReader> reader_;
};

} // namespace velvane
