#pragma once

#include "Ombrel/protocol/ClipboardContent.hpp"

#include <functional>

namespace velvane {

// Watches the desktop clipboard for the host's own copies and writes the phones' copies into it.
// Confined to the main queue.
class ClipboardMonitoring {
public:
    virtual ~ClipboardMonitoring() = default;

    // Called on the main queue with each local copy that may be sent to phones.
    virtual void setOnChange(std::function<void(const ombrel::ClipboardContent&)> onChange) = 0;
    // Starts watching (nothing when already watching); copies made before the start are not reported.
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // Writes a phone's content when it passes the content limits; the write is not reported back.
    virtual void write(const ombrel::ClipboardContent& content) = 0;
};

} // namespace velvane
