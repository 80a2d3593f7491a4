/*
 * Each open builds a fresh XcbScreenCapture from the same context and display name; a
 * ScreenCaptureError from its constructor passes through to the caller.
 */
#include "Velvane/platform/linux/XcbScreenCaptureSource.hpp"

#include "Velvane/platform/linux/XcbScreenCapture.hpp"

namespace velvane {

XcbScreenCaptureSource::XcbScreenCaptureSource(asio::io_context& context, std::string displayName)
    : context_(context), displayName_(std::move(displayName)) {}

std::unique_ptr<ScreenCapture> XcbScreenCaptureSource::open(const ScreenCaptureRequest& request) {
    return std::make_unique<XcbScreenCapture>(context_, displayName_, request);
}

} // namespace velvane
