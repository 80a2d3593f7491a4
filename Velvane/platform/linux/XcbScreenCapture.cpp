#include "Velvane/platform/linux/XcbScreenCapture.hpp"

#include "Ombrel/runtime/Logger.hpp"
#include "Velvane/platform/linux/BGRXConversion.hpp"

#include <asio/posix/stream_descriptor.hpp>

#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace velvane {

namespace {

const ombrel::Logger logger(std::string(ombrel::Logger::applicationName), "ScreenCapture");

const char* const noConnectionText = "The screen can't be captured: there is no connection to the display.";
const char* const connectionLostText = "The connection to the display was lost.";

template <class T>
struct Reply {
    T* value = nullptr;
    ~Reply() { std::free(value); }
    T* operator->() const { return value; }
    explicit operator bool() const { return value != nullptr; }
};

bool intersects(const xcb_rectangle_t& r, const DisplayGeometry& area) {
    return r.x < area.x + static_cast<std::int64_t>(area.width) && area.x < r.x + static_cast<std::int64_t>(r.width) &&
           r.y < area.y + static_cast<std::int64_t>(area.height) && area.y < r.y + static_cast<std::int64_t>(r.height);
}

} // namespace

// The connection, its extensions and the shared-memory segment of one capture. Shared with the
// pending socket wait, so a wait that completes after the capture was dropped finds it intact.
class XcbCaptureConnection : public std::enable_shared_from_this<XcbCaptureConnection> {
public:
    XcbCaptureConnection(asio::io_context& context, const std::string& displayName, const ScreenCaptureRequest& request)
        : request_(request), descriptor_(context) {
        int screenNumber = 0;
        connection_ = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
        if (xcb_connection_has_error(connection_)) {
            xcb_disconnect(connection_);
            connection_ = nullptr;
            throw ScreenCaptureError(noConnectionText);
        }
        try {
            setUp(screenNumber);
        } catch (...) {
            release();
            throw;
        }
    }

    ~XcbCaptureConnection() { release(); }

    void start(ombrel::QueuePtr queue, std::function<void()> onChange, std::function<void(std::string)> onError) {
        queue_ = std::move(queue);
        onChange_ = std::move(onChange);
        onError_ = std::move(onError);
        damage_ = xcb_generate_id(connection_);
        // Reported when the damaged area's bounding box grows: few events, each saying where.
        xcb_damage_create(connection_, damage_, root_, XCB_DAMAGE_REPORT_LEVEL_BOUNDING_BOX);
        if (hasXFixes_) {
            xcb_xfixes_select_cursor_input(connection_, root_, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
        }
        if (hasXInput_) {
            struct {
                xcb_input_event_mask_t head;
                std::uint32_t bits;
            } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
            xcb_input_xi_select_events(connection_, root_, 1, &mask.head);
        }
        // A new damage object reports the whole screen at once; the first picture, taken right
        // after the start, covers that, so it is cleared and its report dropped.
        xcb_damage_subtract(connection_, damage_, XCB_NONE, XCB_NONE);
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        while (xcb_generic_event_t* event = xcb_poll_for_queued_event(connection_)) std::free(event);
        descriptor_.assign(xcb_get_file_descriptor(connection_));
        waitForEvents();
    }

    void stop() {
        stopped_ = true;
        asio::error_code ignored;
        if (descriptor_.is_open()) descriptor_.cancel(ignored);
    }

    std::optional<VideoImage> grab() {
        if (stopped_ || failed_) return std::nullopt;
        if (shmAddress_ && !scaler_) return grabChangedRows();
        const auto& area = request_.area;
        // Changes from here on raise a new report; the picture below already holds those before.
        if (damage_) xcb_damage_subtract(connection_, damage_, XCB_NONE, XCB_NONE);

        std::optional<xcb_xfixes_get_cursor_image_cookie_t> cursorCookie;
        if (request_.showsCursor && hasXFixes_) cursorCookie = xcb_xfixes_get_cursor_image(connection_);

        const std::uint8_t* pixels = nullptr;
        int stride = static_cast<int>(area.width) * 4;
        Reply<xcb_get_image_reply_t> plain;
        if (shmAddress_) {
            auto cookie = xcb_shm_get_image(connection_, root_, static_cast<std::int16_t>(area.x),
                                            static_cast<std::int16_t>(area.y), static_cast<std::uint16_t>(area.width),
                                            static_cast<std::uint16_t>(area.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                            shmSegment_, 0);
            Reply<xcb_shm_get_image_reply_t> reply{xcb_shm_get_image_reply(connection_, cookie, nullptr)};
            if (reply) pixels = shmAddress_;
        } else {
            auto cookie = xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<std::int16_t>(area.x),
                                        static_cast<std::int16_t>(area.y), static_cast<std::uint16_t>(area.width),
                                        static_cast<std::uint16_t>(area.height), ~0u);
            plain.value = xcb_get_image_reply(connection_, cookie, nullptr);
            if (plain && xcb_get_image_data_length(plain.value) >= stride * static_cast<int>(area.height)) {
                pixels = xcb_get_image_data(plain.value);
            }
        }
        Reply<xcb_xfixes_get_cursor_image_reply_t> cursor;
        if (cursorCookie) cursor.value = xcb_xfixes_get_cursor_image_reply(connection_, *cursorCookie, nullptr);

        if (!pixels) {
            if (!checkConnection() && handleEvents(false)) postChange();
            return std::nullopt;
        }
        std::uint8_t* writable = const_cast<std::uint8_t*>(pixels);
        if (cursor) {
            pointerX_ = cursor->x;
            pointerY_ = cursor->y;
            drawCursor(cursor.value, writable, stride,
                       {0, 0, static_cast<int>(area.width), static_cast<int>(area.height)});
        }

        auto image = reusableImage();
        if (scaler_) {
            const std::uint8_t* source[4] = {pixels, nullptr, nullptr, nullptr};
            const int sourceStride[4] = {stride, 0, 0, 0};
            sws_scale(scaler_, source, sourceStride, 0, static_cast<int>(area.height), image.planes.data(),
                      image.strides.data());
        } else {
            BGRXConversion::toI420(pixels, stride, image);
        }

        // Events read while waiting for the replies are not announced by the socket again.
        if (handleEvents(false)) postChange();
        return image;
    }

    bool usesSharedMemory() const { return shmAddress_ != nullptr; }

private:
    // A rectangle of the area, in its pixels.
    struct Box {
        int left = 0, top = 0, right = 0, bottom = 0;
        bool isEmpty() const { return left >= right || top >= bottom; }
    };

    // At the native size over shared memory only the rows changed since the last grab are read and
    // converted into the one picture kept: the shared segment keeps the screen as last read (the
    // pointer is never drawn into it), and the picture is updated in place. The encoder copies a
    // picture in the call that takes it, so the picture it keeps for keyframes may change under it:
    // it then holds what the screen showed at the last grab, as it should.
    std::optional<VideoImage> grabChangedRows() {
        const auto& area = request_.area;
        const int stride = static_cast<int>(area.width) * 4;
        if (damage_) xcb_damage_subtract(connection_, damage_, XCB_NONE, XCB_NONE);
        std::optional<xcb_xfixes_get_cursor_image_cookie_t> cursorCookie;
        if (request_.showsCursor && hasXFixes_) cursorCookie = xcb_xfixes_get_cursor_image(connection_);

        // Whole row pairs, so that chroma rows are never half converted.
        const int top = changedTop_ & ~1;
        const int bottom = std::min(request_.height, (changedBottom_ + 1) & ~1);
        changedTop_ = request_.height;
        changedBottom_ = 0;
        const bool read = readAndConvertRows(top, bottom);
        Reply<xcb_xfixes_get_cursor_image_reply_t> cursor;
        if (cursorCookie) cursor.value = xcb_xfixes_get_cursor_image_reply(connection_, *cursorCookie, nullptr);
        if (!read) {
            // Those rows are still to be read.
            markChanged(top, bottom);
            if (!checkConnection() && handleEvents(false)) postChange();
            return std::nullopt;
        }

        // The pointer's last place shows the screen again, then the pointer is drawn where it is now.
        if (!drawnCursor_.isEmpty()) convert(drawnCursor_, shmAddress_, stride);
        drawnCursor_ = {};
        if (cursor) {
            pointerX_ = cursor->x;
            pointerY_ = cursor->y;
            drawnCursor_ = cursorBox(cursor.value);
            if (!drawnCursor_.isEmpty()) {
                const int width = drawnCursor_.right - drawnCursor_.left;
                const int height = drawnCursor_.bottom - drawnCursor_.top;
                cursorPixels_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
                for (int y = 0; y < height; ++y) {
                    std::memcpy(&cursorPixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4],
                                shmAddress_ + static_cast<std::ptrdiff_t>(drawnCursor_.top + y) * stride + drawnCursor_.left * 4,
                                static_cast<std::size_t>(width) * 4);
                }
                drawCursor(cursor.value, cursorPixels_.data(), width * 4, drawnCursor_);
                const Box local{0, 0, width, height};
                convert(drawnCursor_, cursorPixels_.data(), width * 4, local);
            }
        }

        if (handleEvents(false)) postChange();
        return picture_;
    }

    // Reads rows `top` up to `bottom` of the area into the shared segment and converts them into
    // the picture. They are asked for in bands, all at once: the display server copies the next
    // band while this one is converted, so a large change costs about the longer of the two
    // rather than their sum. A change landing between two bands has raised a new report, and the
    // rows it touched are read again at the next grab.
    bool readAndConvertRows(int top, int bottom) {
        if (top >= bottom) return true;
        const auto& area = request_.area;
        const int stride = static_cast<int>(area.width) * 4;
        // About a megabyte a band, in row pairs.
        const int bandRows = std::max(2, ((1 << 20) / stride) & ~1);
        std::vector<xcb_shm_get_image_cookie_t> cookies;
        cookies.reserve(static_cast<std::size_t>((bottom - top + bandRows - 1) / bandRows));
        for (int y = top; y < bottom; y += bandRows) {
            const int rows = std::min(bandRows, bottom - y);
            cookies.push_back(xcb_shm_get_image(connection_, root_, static_cast<std::int16_t>(area.x),
                                                static_cast<std::int16_t>(area.y + y),
                                                static_cast<std::uint16_t>(area.width), static_cast<std::uint16_t>(rows),
                                                ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, shmSegment_,
                                                static_cast<std::uint32_t>(y) * static_cast<std::uint32_t>(stride)));
        }
        xcb_flush(connection_);
        bool read = true;
        for (std::size_t band = 0; band < cookies.size(); ++band) {
            if (!read) {
                xcb_discard_reply(connection_, cookies[band].sequence);
                continue;
            }
            Reply<xcb_shm_get_image_reply_t> reply{xcb_shm_get_image_reply(connection_, cookies[band], nullptr)};
            read = static_cast<bool>(reply);
            if (!read) continue;
            const int y = top + static_cast<int>(band) * bandRows;
            convert({0, y, request_.width, std::min(bottom, y + bandRows)}, shmAddress_, stride);
        }
        return read;
    }

    // Converts `box` of the picture from BGRX pixels holding `source` of the area (the box itself
    // when not given) at `stride` bytes a row.
    void convert(const Box& box, const std::uint8_t* pixels, int stride, std::optional<Box> source = std::nullopt) {
        const Box from = source.value_or(box);
        VideoImage part;
        part.width = box.right - box.left;
        part.height = box.bottom - box.top;
        part.strides = picture_.strides;
        part.planes = {picture_.planes[0] + static_cast<std::ptrdiff_t>(box.top) * picture_.strides[0] + box.left,
                       picture_.planes[1] + static_cast<std::ptrdiff_t>(box.top / 2) * picture_.strides[1] + box.left / 2,
                       picture_.planes[2] + static_cast<std::ptrdiff_t>(box.top / 2) * picture_.strides[2] + box.left / 2};
        BGRXConversion::toI420(pixels + static_cast<std::ptrdiff_t>(from.top) * stride + from.left * 4, stride, part);
    }

    // Where the pointer's image lies in the area, widened to even edges; empty when outside.
    Box cursorBox(const xcb_xfixes_get_cursor_image_reply_t* cursor) const {
        const int left = cursor->x - cursor->xhot - request_.area.x;
        const int top = cursor->y - cursor->yhot - request_.area.y;
        Box box{std::max(0, left) & ~1, std::max(0, top) & ~1,
                std::min(request_.width, (left + cursor->width + 1) & ~1),
                std::min(request_.height, (top + cursor->height + 1) & ~1)};
        return box.isEmpty() ? Box{} : box;
    }

    // Rows of the area (from `top` up to `bottom`) to read at the next grab.
    void markChanged(int top, int bottom) {
        top = std::max(top, 0);
        bottom = std::min(bottom, request_.height);
        if (top >= bottom) return;
        changedTop_ = std::min(changedTop_, top);
        changedBottom_ = std::max(changedBottom_, bottom);
    }

    // A picture whose storage nobody holds any more (the encoder keeps the last one or two): fresh
    // large buffers cost a page fault per page on every frame.
    VideoImage reusableImage() {
        for (auto& spare : spares_) {
            if (spare.storage.use_count() == 1) return spare;
        }
        auto image = VideoImage::allocate(request_.width, request_.height);
        if (spares_.size() < 3) spares_.push_back(image);
        return image;
    }

    void setUp(int screenNumber) {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        auto roots = xcb_setup_roots_iterator(setup);
        for (int i = 0; i < screenNumber && roots.rem; ++i) xcb_screen_next(&roots);
        if (!roots.rem) throw ScreenCaptureError(noConnectionText);
        const xcb_screen_t* screen = roots.data;
        root_ = screen->root;

        const auto& area = request_.area;
        if (area.width == 0 || area.height == 0 || area.x < 0 || area.y < 0 ||
            area.x + static_cast<std::int64_t>(area.width) > screen->width_in_pixels ||
            area.y + static_cast<std::int64_t>(area.height) > screen->height_in_pixels || area.width > 32767 ||
            area.height > 32767) {
            throw ScreenCaptureError("The display to stream wasn't found.");
        }
        // Pictures are read as 32-bit little-endian BGRX, the layout of every 24-bit true-colour server.
        bool layoutKnown = false;
        for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
            if (f.data->depth == screen->root_depth) layoutKnown = f.data->bits_per_pixel == 32;
        }
        if (!layoutKnown || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST || screen->root_depth < 24) {
            throw ScreenCaptureError("The screen can't be captured: its pixel format isn't supported.");
        }

        if (!queryDamage()) {
            throw ScreenCaptureError("The screen can't be captured: the display has no DAMAGE extension.");
        }
        hasXFixes_ = queryXFixes();
        hasXInput_ = queryXInput();
        setUpSharedMemory();
        if (!shmAddress_) logger.info("MIT-SHM unavailable; capturing through GetImage");

        // At the native size only the chroma is halved: BGRXConversion does that in one pass.
        const bool scaled = request_.width != static_cast<int>(area.width) || request_.height != static_cast<int>(area.height);
        if (!scaled) {
            if (shmAddress_) picture_ = VideoImage::allocate(request_.width, request_.height);
            return;
        }
        scaler_ = sws_getContext(static_cast<int>(area.width), static_cast<int>(area.height), AV_PIX_FMT_BGR0,
                                 request_.width, request_.height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr,
                                 nullptr);
        if (!scaler_) throw ScreenCaptureError("The screen can't be captured: the picture can't be converted.");
        // Full-range RGB in, BT.709 limited-range YCbCr out, as the encoder signals in the stream.
        sws_setColorspaceDetails(scaler_, sws_getCoefficients(SWS_CS_ITU709), 1, sws_getCoefficients(SWS_CS_ITU709),
                                 0, 0, 1 << 16, 1 << 16);
    }

    bool queryDamage() {
        const auto* data = xcb_get_extension_data(connection_, &xcb_damage_id);
        if (!data || !data->present) return false;
        damageEventBase_ = data->first_event;
        Reply<xcb_damage_query_version_reply_t> reply{
            xcb_damage_query_version_reply(connection_, xcb_damage_query_version(connection_, 1, 1), nullptr)};
        return static_cast<bool>(reply);
    }

    bool queryXFixes() {
        const auto* data = xcb_get_extension_data(connection_, &xcb_xfixes_id);
        if (!data || !data->present) return false;
        xfixesEventBase_ = data->first_event;
        Reply<xcb_xfixes_query_version_reply_t> reply{
            xcb_xfixes_query_version_reply(connection_, xcb_xfixes_query_version(connection_, 4, 0), nullptr)};
        return reply && reply->major_version >= 2;
    }

    bool queryXInput() {
        const auto* data = xcb_get_extension_data(connection_, &xcb_input_id);
        if (!data || !data->present) return false;
        xinputOpcode_ = data->major_opcode;
        Reply<xcb_input_xi_query_version_reply_t> reply{xcb_input_xi_query_version_reply(
            connection_, xcb_input_xi_query_version(connection_, 2, 0), nullptr)};
        return reply && reply->major_version >= 2;
    }

    void setUpSharedMemory() {
        const auto* data = xcb_get_extension_data(connection_, &xcb_shm_id);
        if (!data || !data->present) return;
        const std::size_t size = static_cast<std::size_t>(request_.area.width) * request_.area.height * 4;
        const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id < 0) return;
        void* address = shmat(id, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return;
        }
        shmSegment_ = xcb_generate_id(connection_);
        xcb_generic_error_t* error =
            xcb_request_check(connection_, xcb_shm_attach_checked(connection_, shmSegment_, static_cast<std::uint32_t>(id), 0));
        // Marked for removal at once: the segment disappears with the last of the two attachments.
        shmctl(id, IPC_RMID, nullptr);
        if (error) {
            std::free(error);
            shmdt(address);
            shmSegment_ = 0;
            return;
        }
        shmAddress_ = static_cast<std::uint8_t*>(address);
    }

    // Draws the pointer (premultiplied ARGB) over BGRX pixels that hold `box` of the area.
    void drawCursor(const xcb_xfixes_get_cursor_image_reply_t* cursor, std::uint8_t* pixels, int stride,
                    const Box& box) const {
        const std::uint32_t* argb = xcb_xfixes_get_cursor_image_cursor_image(cursor);
        const auto& area = request_.area;
        const int left = cursor->x - cursor->xhot - area.x;
        const int top = cursor->y - cursor->yhot - area.y;
        for (int cy = 0; cy < cursor->height; ++cy) {
            const int y = top + cy;
            if (y < box.top || y >= box.bottom) continue;
            for (int cx = 0; cx < cursor->width; ++cx) {
                const int x = left + cx;
                if (x < box.left || x >= box.right) continue;
                const std::uint32_t p = argb[cy * cursor->width + cx];
                const std::uint32_t alpha = p >> 24;
                if (alpha == 0) continue;
                std::uint8_t* d = pixels + static_cast<std::ptrdiff_t>(y - box.top) * stride + (x - box.left) * 4;
                const std::uint32_t keep = 255 - alpha;
                d[0] = static_cast<std::uint8_t>((p & 0xff) + (d[0] * keep + 127) / 255);
                d[1] = static_cast<std::uint8_t>(((p >> 8) & 0xff) + (d[1] * keep + 127) / 255);
                d[2] = static_cast<std::uint8_t>(((p >> 16) & 0xff) + (d[2] * keep + 127) / 255);
            }
        }
    }

    void postChange() {
        queue_->post([self = shared_from_this()] {
            if (!self->stopped_ && self->onChange_) self->onChange_();
        });
    }

    void waitForEvents() {
        descriptor_.async_wait(asio::posix::stream_descriptor::wait_read,
                               [self = shared_from_this()](const asio::error_code& error) {
                                   if (error) return;
                                   self->queue_->post([self] { self->readEvents(); });
                               });
    }

    void readEvents() {
        if (stopped_ || failed_) return;
        const bool changed = handleEvents(true);
        if (checkConnection()) return;
        if (changed && onChange_) onChange_();
        if (!stopped_) waitForEvents();
    }

    // Takes every waiting event; true when the captured picture may differ from the last one.
    // Nothing is left in the connection's queue afterwards: the socket does not announce events
    // read while waiting for a reply, and the display reports a growing changed area only once
    // until the next grab, so an event left behind would freeze the stream.
    bool handleEvents(bool readSocket) {
        bool changed = false;
        bool pointerMoved = false;
        auto take = [&](bool fromSocket) {
            while (xcb_generic_event_t* event =
                       fromSocket ? xcb_poll_for_event(connection_) : xcb_poll_for_queued_event(connection_)) {
                const int type = event->response_type & 0x7f;
                if (type == damageEventBase_ + XCB_DAMAGE_NOTIFY) {
                    const auto* notify = reinterpret_cast<xcb_damage_notify_event_t*>(event);
                    if (intersects(notify->area, request_.area)) {
                        changed = true;
                        // The report's area covers everything changed since the last grab.
                        markChanged(notify->area.y - request_.area.y,
                                    notify->area.y + static_cast<int>(notify->area.height) - request_.area.y);
                    } else {
                        // Not ours: clear it so that the next change raises a report again.
                        xcb_damage_subtract(connection_, damage_, XCB_NONE, XCB_NONE);
                    }
                } else if (hasXFixes_ && type == xfixesEventBase_ + XCB_XFIXES_CURSOR_NOTIFY) {
                    changed = changed || request_.showsCursor;
                } else if (type == XCB_GE_GENERIC) {
                    const auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event);
                    if (generic->extension == xinputOpcode_ && generic->event_type == XCB_INPUT_RAW_MOTION) {
                        pointerMoved = true;
                    }
                }
                std::free(event);
            }
        };
        take(readSocket);
        // Asking where the pointer is reads whatever came before the answer: take that too. A
        // pointer that keeps moving through a few questions counts as a change.
        for (int question = 0; question < 3 && pointerMoved && !changed && request_.showsCursor; ++question) {
            pointerMoved = false;
            changed = pointerMovedInArea();
            take(false);
        }
        if (pointerMoved && request_.showsCursor) changed = true;
        xcb_flush(connection_);
        return changed;
    }

    // The pointer counts when it is inside the area now or was inside when last drawn.
    bool pointerMovedInArea() {
        Reply<xcb_query_pointer_reply_t> reply{
            xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr)};
        if (!reply) return false;
        const auto& area = request_.area;
        auto inside = [&](int x, int y) {
            return x >= area.x - 64 && y >= area.y - 64 && x < area.x + static_cast<int>(area.width) + 64 &&
                   y < area.y + static_cast<int>(area.height) + 64;
        };
        const bool moved = reply->root_x != pointerX_ || reply->root_y != pointerY_;
        return moved && (inside(reply->root_x, reply->root_y) || inside(pointerX_, pointerY_));
    }

    // Reports a lost connection once; true when the connection is gone.
    bool checkConnection() {
        if (!connection_ || !xcb_connection_has_error(connection_)) return false;
        if (!failed_) {
            failed_ = true;
            logger.error("display connection lost");
            if (onError_) onError_(connectionLostText);
        }
        return true;
    }

    void release() {
        if (descriptor_.is_open()) descriptor_.release();
        if (scaler_) sws_freeContext(scaler_);
        scaler_ = nullptr;
        if (connection_) {
            if (damage_) xcb_damage_destroy(connection_, damage_);
            if (shmSegment_) xcb_shm_detach(connection_, shmSegment_);
            xcb_flush(connection_);
            xcb_disconnect(connection_);
            connection_ = nullptr;
        }
        if (shmAddress_) shmdt(shmAddress_);
        shmAddress_ = nullptr;
    }

    const ScreenCaptureRequest request_;
    asio::posix::stream_descriptor descriptor_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    int damageEventBase_ = -1;
    int xfixesEventBase_ = -1;
    int xinputOpcode_ = -1;
    bool hasXFixes_ = false;
    bool hasXInput_ = false;
    xcb_damage_damage_t damage_ = 0;
    xcb_shm_seg_t shmSegment_ = 0;
    std::uint8_t* shmAddress_ = nullptr;
    SwsContext* scaler_ = nullptr;
    std::vector<VideoImage> spares_;
    // Reading only changed rows: the picture kept, the rows changed since the last grab (all at
    // first), where the pointer was drawn, and the pointer's pixels being drawn.
    VideoImage picture_;
    int changedTop_ = 0;
    int changedBottom_ = request_.height;
    Box drawnCursor_;
    std::vector<std::uint8_t> cursorPixels_;
    int pointerX_ = -100000;
    int pointerY_ = -100000;

    ombrel::QueuePtr queue_;
    std::function<void()> onChange_;
    std::function<void(std::string)> onError_;
    bool stopped_ = false;
    bool failed_ = false;
};

XcbScreenCapture::XcbScreenCapture(asio::io_context& context, const std::string& displayName,
                                   const ScreenCaptureRequest& request)
    : connection_(std::make_shared<XcbCaptureConnection>(context, displayName, request)) {}

XcbScreenCapture::~XcbScreenCapture() { connection_->stop(); }

void XcbScreenCapture::start(ombrel::QueuePtr queue, std::function<void()> onChange,
                             std::function<void(std::string)> onError) {
    connection_->start(std::move(queue), std::move(onChange), std::move(onError));
}

std::optional<VideoImage> XcbScreenCapture::grab() { return connection_->grab(); }

void XcbScreenCapture::stop() { connection_->stop(); }

bool XcbScreenCapture::usesSharedMemory() const { return connection_->usesSharedMemory(); }

} // namespace velvane
