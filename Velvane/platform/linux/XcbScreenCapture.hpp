#pragma once

#include "Velvane/platform/ScreenCapture.hpp"

#include <asio/io_context.hpp>

#include <memory>
#include <string>

namespace velvane {

class XcbCaptureConnection;

// One capture of one area of the X display (see XcbScreenCaptureSource).
class XcbScreenCapture final : public ScreenCapture {
public:
    // Throws ScreenCaptureError.
    XcbScreenCapture(asio::io_context& context, const std::string& displayName, const ScreenCaptureRequest& request);
    ~XcbScreenCapture() override;

    void start(ombrel::QueuePtr queue, std::function<void()> onChange,
               std::function<void(std::string)> onError) override;
    std::optional<VideoImage> grab() override;
    void stop() override;

    // Whether pictures travel through shared memory (false: the slower GetImage path).
    bool usesSharedMemory() const;

private:
    std::shared_ptr<XcbCaptureConnection> connection_;
};

} // namespace velvane
