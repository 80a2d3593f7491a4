#pragma once

#include "Velvane/platform/ScreenCapture.hpp"

#include <asio/io_context.hpp>

#include <string>

namespace velvane {

// Captures areas of the X display: pictures through MIT-SHM (plain GetImage where the server has no
// shared memory), the pointer from XFixes, changes from DAMAGE and XInput 2 raw motion, and 4:2:0
// conversion with libswscale. Each capture has its own connection; waiting for its events happens
// on `context` without a thread of its own.
class XcbScreenCaptureSource final : public ScreenCaptureSource {
public:
    // An empty `displayName` means $DISPLAY.
    explicit XcbScreenCaptureSource(asio::io_context& context, std::string displayName = {});

    std::unique_ptr<ScreenCapture> open(const ScreenCaptureRequest& request) override;

private:
    asio::io_context& context_;
    std::string displayName_;
};

} // namespace velvane
