#pragma once

#include "Ombrel/runtime/Queue.hpp"
#include "Velvane/platform/DisplayGeometry.hpp"
#include "Velvane/platform/VideoImage.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace velvane {

// A capture that could not be opened or started, with its user-visible description.
class ScreenCaptureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What to capture: an area of the desktop, scaled to an even output size, with the pointer drawn in.
struct ScreenCaptureRequest {
    DisplayGeometry area;
    int width = 0;
    int height = 0;
    bool showsCursor = true;
};

// One running capture of one area. Used on one queue only: the queue given to start().
class ScreenCapture {
public:
    virtual ~ScreenCapture() = default;

    // Begins watching the area. `onChange` runs on `queue` when the area's content or the pointer in
    // it changed since the last grab; repeated changes before the next grab are told once. `onError`
    // runs on `queue` at most once when the capture stops by itself. Throws ScreenCaptureError.
    virtual void start(ombrel::QueuePtr queue, std::function<void()> onChange,
                       std::function<void(std::string)> onError) = 0;
    // The area as it is now, scaled and converted; none when the picture could not be taken (that
    // frame is skipped). The picture's storage may be the one the last grab returned, updated in
    // place: a picture is valid until the next grab.
    virtual std::optional<VideoImage> grab() = 0;
    // Stops watching; nothing is reported afterwards.
    virtual void stop() = 0;
};

// Opens captures; chosen at start-up.
class ScreenCaptureSource {
public:
    virtual ~ScreenCaptureSource() = default;
    // Throws ScreenCaptureError with the reason when the area cannot be captured.
    virtual std::unique_ptr<ScreenCapture> open(const ScreenCaptureRequest& request) = 0;
};

} // namespace velvane
