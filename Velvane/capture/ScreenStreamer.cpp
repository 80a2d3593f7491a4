/*
 * Turns changes of one display into encoded frames. Starting builds an encoder and a capture on
 * the streamer's queue, posts the outcome to the completion queue and grabs a first picture. From
 * then on change reports lead to grabs, spaced by the requested frame rate, and a grabbed image
 * goes through the encoder to the sink. A stop raises an atomic flag at once and queues the
 * tear-down behind whatever is running. The flag is never lowered, so a stopped streamer can't be
 * started again.
 */
#include "Velvane/capture/ScreenStreamer.hpp"

#include "Ombrel/runtime/Logger.hpp"
#include "Velvane/capture/ScreenStreamError.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velvane {

namespace {

const ombrel::Logger logger(std::string(ombrel::Logger::applicationName), "ScreenStreamer");

// The shortest time between two grabs: 25 frames a second give 40 ms. A rate of zero or less
// counts as 1, which keeps the division defined and gives one second.
ombrel::Duration frameInterval(std::int64_t fps) {
    return std::chrono::duration_cast<ombrel::Duration>(std::chrono::seconds(1)) / std::max<std::int64_t>(fps, 1);
}

} // namespace

ScreenStreamer::ScreenStreamer(FrameSink sink, ombrel::VideoRequest request, std::uint32_t displayID,
                               ombrel::QueuePtr queue, ombrel::QueuePtr completionQueue,
                               std::function<void(std::string)> onError, Platform platform)
    : sink_(std::move(sink)), request_(request), displayID_(displayID), queue_(std::move(queue)),
      completionQueue_(std::move(completionQueue)), onError_(std::move(onError)), platform_(std::move(platform)) {}

ScreenStreamer::~ScreenStreamer() = default;

std::optional<std::pair<int, int>> ScreenStreamer::captureSize(std::uint32_t pixelWidth, std::uint32_t pixelHeight,
                                                               std::int64_t maxDimension) {
    const double longer = std::max(pixelWidth, pixelHeight);
    if (longer <= 0) return std::nullopt;
    // The cap at 1.0 keeps small displays at their own size. With a limit of 1920, 3840x2160 gets
    // the factor 0.5 and becomes 1920x1080, while 1280x720 stays as it is.
    const double factor = std::min(static_cast<double>(maxDimension) / longer, 1.0);
    const double width = pixelWidth * factor;
    const double height = pixelHeight * factor;
    constexpr double limit = std::numeric_limits<int>::max();
    // Checked while still floating point, because converting a double outside the range of int is
    // undefined.
    if (!std::isfinite(width) || !std::isfinite(height) || width < 0 || height < 0 || width > limit ||
        height > limit) {
        return std::nullopt;
    }
    // Clearing the lowest bit rounds down to even: 1365x767 becomes 1364x766.
    return std::pair{static_cast<int>(width) & ~1, static_cast<int>(height) & ~1};
}

void ScreenStreamer::start(std::function<void(std::optional<StreamStartFailure>)> done) {
    queue_->post([self = shared_from_this(), done = std::move(done)]() mutable {
        auto outcome = self->performStart();
        self->completionQueue_->post([done = std::move(done), outcome] { done(outcome); });
        // The first picture goes out at once; after it only changes of the screen make frames.
        if (!outcome) self->takeFrame();
    });
}

// Builds the encoder session and the capture in locals first, so the returns before they are
// stored have nothing to tear down. The stop flag is read again along the way, since a stop may
// come from another thread in the middle of a slow step.
std::optional<StreamStartFailure> ScreenStreamer::performStart() {
    if (stopRequested_ || isStopped_) return StreamStartFailure::cancelled();

    const auto display = platform_.displays ? platform_.displays(displayID_) : std::nullopt;
    if (!display) return StreamStartFailure::failed(ScreenStreamError::displayNotFound());
    const auto size = captureSize(display->width, display->height, request_.maxDimension);
    if (!size) return StreamStartFailure::failed(ScreenStreamError::encoder(-1));

    VideoEncoderSettings settings;
    settings.width = size->first;
    settings.height = size->second;
    settings.fps = static_cast<int>(std::clamp<std::int64_t>(request_.fps, 1, 1000));
    settings.bitrate = request_.bitrate;
    // A bit rate of 8,000,000 allows 1,500,000 bytes a second: the average 1,000,000 and half as
    // much again.
    settings.maxBytesPerSecond = maxBytesPerSecond(request_.bitrate);

    // Start-up found no encoder or no way to capture: every start says so.
    if (!platform_.encoders) return StreamStartFailure::failed(ScreenStreamError::encoder(-1));
    if (!platform_.capture) return StreamStartFailure::failed(ScreenStreamError::displayNotFound());

    std::unique_ptr<VideoEncoder> session;
    std::unique_ptr<ScreenCapture> capture;
    try {
        session = platform_.encoders->make(settings);
    } catch (const VideoEncoderError& error) {
        logger.error(std::string("encoder: ") + error.what());
        return StreamStartFailure::failed(ScreenStreamError::encoder(error.status()));
    }
    try {
        capture = platform_.capture->open({*display, size->first, size->second, true});
    } catch (const ScreenCaptureError& error) {
        return StreamStartFailure::failed(error.what());
    }
    if (stopRequested_) return StreamStartFailure::cancelled();

    // Must be in place before the capture starts: screenChanged drops reports while there is no
    // encoder.
    encoder_ = std::make_unique<HEVCEncoder>(std::move(session), queue_->clock(), sink_);
    capture_ = std::move(capture);
    // The streamer owns the capture, which is handed these callbacks; a strong pointer in them
    // could keep both alive in a cycle.
    std::weak_ptr<ScreenStreamer> weak = weak_from_this();
    try {
        capture_->start(
            queue_,
            [weak] {
                if (auto self = weak.lock()) self->screenChanged();
            },
            [weak](std::string description) {
                // The stream stays as it is: the phone decides whether to start again or stop.
                if (auto self = weak.lock(); self && !self->isStopped_) self->onError_(std::move(description));
            });
    } catch (const ScreenCaptureError& error) {
        tearDown();
        return StreamStartFailure::failed(error.what());
    }
    // Unlike at the earlier check, the capture is running and the members are set, so cancelling
    // has to release them.
    if (stopRequested_) {
        tearDown();
        return StreamStartFailure::cancelled();
    }
    logger.info("streaming display " + std::to_string(display->displayID) + " at " + std::to_string(size->first) +
                "x" + std::to_string(size->second) + " with " + encoder_->session().name());
    return std::nullopt;
}

void ScreenStreamer::screenChanged() {
    // A pending timer means an earlier change has already booked the next grab, which will show
    // this change too.
    if (!encoder_ || grabTimer_.isPending()) return;
    const auto interval = frameInterval(request_.fps);
    const auto now = queue_->now();
    if (!lastGrabAt_ || now - *lastGrabAt_ >= interval) {
        takeFrame();
        return;
    }
    // Changes within the interval are folded into one picture taken when it ends; whatever the
    // screen shows then is what goes out.
    std::weak_ptr<ScreenStreamer> weak = weak_from_this();
    // At 25 frames a second, with the last grab at 100 ms, a change at 110 ms waits 30 ms and is
    // grabbed at 140 ms.
    grabTimer_ = queue_->postAfter(*lastGrabAt_ + interval - now, [weak] {
        if (auto self = weak.lock()) self->takeFrame();
    });
}

void ScreenStreamer::takeFrame() {
    if (!encoder_ || !capture_ || stopRequested_) return;
    // Noted before the grab, so an attempt that yields no image also counts against the frame
    // rate.
    lastGrabAt_ = queue_->now();
    auto image = capture_->grab();
    if (!image) return;
    encoder_->setLastImage(std::move(*image));
    encoder_->encode();
}

// Encodes the last image again instead of waiting for a change, so a still screen can answer too.
// A request that finds no encoder is dropped, which loses nothing: a new encoder starts with a
// keyframe request armed.
void ScreenStreamer::requestKeyframe() {
    queue_->post([self = shared_from_this()] {
        if (!self->encoder_ || self->stopRequested_) return;
        self->encoder_->requestKeyframe();
        self->encoder_->encode();
    });
}

void ScreenStreamer::stop() {
    // Set before posting, so a start that is already running on the queue sees it at its next
    // check.
    stopRequested_ = true;
    queue_->post([self = shared_from_this()] {
        self->isStopped_ = true;
        self->tearDown();
    });
}

// Also runs after a start that failed halfway and again on a later stop, hence the check for a
// capture. The timer goes first, so no booked grab is left over.
void ScreenStreamer::tearDown() {
    grabTimer_.cancel();
    if (capture_) capture_->stop();
    capture_.reset();
    encoder_.reset();
}

} // namespace velvane
