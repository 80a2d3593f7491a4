/*
 * Sends several files at once over one connection, sharing a single window of unacknowledged
 * bytes. An offer opens the file and waits; the host's acceptance and progress reports drive pump,
 * which reads chunks in turn from the accepted files until the window is full and then sends the
 * ends that are due. User input switches pump to the smaller window, and a timer runs it again
 * when the hold is over. The state is touched only on the sender's queue, and uploads_ and order_
 * must hold the same ids.
 */
#include "Ombrel/files/FileSender.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <utility>

namespace ombrel {

namespace {

// Reads up to `length` bytes at `offset`; fewer only at the end of the file. Nothing on an error.
std::optional<Bytes> readAt(int fd, std::uint64_t offset, std::uint64_t length) {
    Bytes data(length);
    std::size_t got = 0;
    while (got < length) {
        // pread may return fewer bytes than asked before the end of the file, so the loop
        // continues from what it has got.
        const ssize_t n = ::pread(fd, data.data() + got, length - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    data.resize(got);
    return data;
}

} // namespace

// A chunk size of 0 can't be allowed: nextChunkLength would return 0 for a file with bytes left,
// and pump would send empty chunks without end.
std::shared_ptr<FileSender> FileSender::make(QueuePtr queue, Send send, Configuration configuration) {
    if (configuration.chunkSize == 0) throw std::invalid_argument("A file chunk must hold at least one byte.");
    return std::shared_ptr<FileSender>(new FileSender(std::move(queue), std::move(send), configuration));
}

std::shared_ptr<FileSender> FileSender::make(QueuePtr queue, Send send) {
    return make(std::move(queue), std::move(send), Configuration{});
}

FileSender::FileSender(QueuePtr queue, Send send, Configuration configuration)
    : send_(std::move(send)),
      limit_(std::max(configuration.limit, configuration.chunkSize)),
      inputLimit_(std::max(configuration.inputLimit, configuration.chunkSize)),
      chunkSize_(configuration.chunkSize),
      inputHold_(configuration.inputHold),
      queue_(std::move(queue)) {}

FileSender::~FileSender() = default;

void FileSender::setHandler(QueuePtr callbackQueue, Handler handler) {
    queue_->post([self = shared_from_this(), callbackQueue = std::move(callbackQueue), handler = std::move(handler)]() mutable {
        self->callbackQueue_ = std::move(callbackQueue);
        self->handler_ = std::move(handler);
    });
}

void FileSender::offer(std::uint32_t id, std::string name, std::uint64_t size, std::filesystem::path path) {
    queue_->post([self = shared_from_this(), id, name = std::move(name), size, path = std::move(path)]() mutable {
        self->performOffer(id, std::move(name), size, path);
    });
}

void FileSender::cancel(std::uint32_t id) {
    queue_->post([self = shared_from_this(), id] { self->performCancel(id); });
}

void FileSender::handle(ControlMessage message) {
    // Called from the owner's handling of a delivered message, at the end of its turn.
    queue_->postContinuation([self = shared_from_this(), message = std::move(message)] { self->performHandle(message); });
}

void FileSender::noteUserInput() {
    queue_->post([self = shared_from_this()] { self->performNoteUserInput(); });
}

void FileSender::close() {
    queue_->post([self = shared_from_this()] { self->performClose(); });
}

void FileSender::performOffer(std::uint32_t id, std::string name, std::uint64_t size,
                              const std::filesystem::path& path) {
    if (isClosed_ || uploads_.contains(id)) return;
    if (size > FileTransfer::maxFileSize) return emit(Failed{id, FileTransfer::tooLargeText()});
    // Non-blocking, so that a named pipe offered by mistake fails its first read instead of
    // stalling the queue until a writer appears.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return emit(Failed{id, std::string(Text::cannotRead)});

    FileOffer offer{id, std::move(name), size};
    // The upload starts unaccepted, so pump passes over it until the host's FileAccepted arrives.
    uploads_.emplace(id, Upload{offer, FileDescriptor(fd), FileSendWindow(size, chunkSize_), false, false});
    order_.push_back(id);
    send_(ControlMessage::FileOffer{std::move(offer)});
}

// The hold ends exactly at last input plus inputHold_, so a timer that fires at that moment
// already gets the full window.
bool FileSender::inputIsRecent() const {
    return lastInput_ && queue_->now() < *lastInput_ + inputHold_;
}

void FileSender::pump() {
    if (isClosed_) return;
    const std::uint64_t window = inputIsRecent() ? inputLimit_ : limit_;

    while (!order_.empty()) {
        std::uint64_t inFlight = 0;
        for (const auto& [id, upload] : uploads_) inFlight += upload.window.inFlight();
        // Bytes in flight can exceed the window when input has just shrunk it: 900 sent under a
        // limit of 1000 against a new limit of 200. Stopping here also keeps the unsigned
        // subtraction below from wrapping.
        if (window <= inFlight) break;
        const std::uint64_t free = window - inFlight;

        // One turn around the ring from where the last chunk left off. A full chunk that does not
        // fit does not end the turn: a shorter last chunk further on may still fit.
        std::optional<std::size_t> position;
        std::uint64_t length = 0;
        for (std::size_t j = 0; j < order_.size(); ++j) {
            // With three files and nextIndex_ 1, the order tried is 1, 2, 0.
            const std::size_t p = (nextIndex_ + j) % order_.size();
            const Upload& upload = uploads_.at(order_[p]);
            if (!upload.isAccepted) continue;
            if (auto n = upload.window.nextChunkLength(free)) {
                position = p;
                length = *n;
                break;
            }
        }
        if (!position) break;

        const std::uint32_t id = order_[*position];
        Upload& upload = uploads_.at(id);
        const std::uint64_t offset = upload.window.sent;
        auto data = readAt(upload.handle.get(), offset, length);
        // A short read means the file has shrunk since it was offered. The upload is removed,
        // which frees its bytes in flight, so the loop works out the window afresh.
        if (!data || data->size() != length) {
            abandonUnreadable(id);
            continue;
        }
        send_(ControlMessage::FileChunk{id, offset, std::move(*data)});
        upload.window.markSent(length);
        nextIndex_ = (*position + 1) % order_.size();
    }
    // Runs even when the window is full, because an end carries no file data. An empty file has
    // nothing to send and gets its end here right after it is accepted.
    sendEnds();
}

void FileSender::sendEnds() {
    // Works on a copy, because abandonUnreadable erases from order_ during the loop.
    const auto ids = order_;
    for (const std::uint32_t id : ids) {
        auto it = uploads_.find(id);
        if (it == uploads_.end()) continue;
        Upload& upload = it->second;
        if (!upload.isAccepted || !upload.window.allSent() || upload.endSent) continue;
        // A file that grew after it was offered would be saved cut short: one byte past the
        // offered size tells, and the transfer ends like one whose file shrank.
        auto beyond = readAt(upload.handle.get(), upload.window.size, 1);
        if (!beyond || !beyond->empty()) {
            abandonUnreadable(id);
            continue;
        }
        upload.endSent = true;
        send_(ControlMessage::FileEnd{id});
    }
}

// Later answers from the host for this id find no upload and are ignored.
void FileSender::abandonUnreadable(std::uint32_t id) {
    send_(ControlMessage::FileCancel{id});
    removeUpload(id);
    emit(Failed{id, std::string(Text::changedWhileSending)});
}

void FileSender::performHandle(const ControlMessage& message) {
    if (isClosed_) return;
    std::visit(
        [&](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, ControlMessage::FileAccepted>) {
                auto it = uploads_.find(m.id);
                if (it == uploads_.end() || it->second.isAccepted) return;
                it->second.isAccepted = true;
                emit(Accepted{m.id});
                pump();
            } else if constexpr (std::is_same_v<M, ControlMessage::FileProgress>) {
                auto it = uploads_.find(m.id);
                if (it == uploads_.end() || !it->second.isAccepted) return;
                // The total must lie between the last one acknowledged and the bytes sent. An
                // equal total is accepted and still gives a Progress event; one outside that range
                // ends the transfer on both sides.
                if (it->second.window.acknowledge(m.received)) {
                    emit(Progress{m.id, m.received});
                } else {
                    send_(ControlMessage::FileCancel{m.id});
                    removeUpload(m.id);
                    emit(Failed{m.id, std::string(Text::invalidState)});
                }
                pump();
            } else if constexpr (std::is_same_v<M, ControlMessage::FileDone>) {
                if (!uploads_.contains(m.id)) return;
                removeUpload(m.id);
                emit(Saved{m.id, m.savedName});
                pump();
            } else if constexpr (std::is_same_v<M, ControlMessage::FileFailed>) {
                if (!uploads_.contains(m.id)) return;
                // Removing the upload takes its unacknowledged bytes out of the sum, so the pump
                // below may have room for other files.
                removeUpload(m.id);
                emit(Failed{m.id, m.reason});
                pump();
            }
        },
        static_cast<const ControlMessage::variant&>(message));
}

void FileSender::performCancel(std::uint32_t id) {
    if (isClosed_ || !uploads_.contains(id)) return;
    send_(ControlMessage::FileCancel{id});
    removeUpload(id);
    pump();
}

void FileSender::removeUpload(std::uint32_t id) {
    auto it = uploads_.find(id);
    if (it == uploads_.end()) return;
    uploads_.erase(it);

    auto position = std::find(order_.begin(), order_.end(), id);
    if (position == order_.end()) return;
    const auto index = static_cast<std::size_t>(position - order_.begin());
    order_.erase(position);
    // Keeps the ring pointing at the same file. With files A, B, C and nextIndex_ 2, removing A
    // moves it to 1, which is still C. Removing C instead leaves 2 past the end, and the next line
    // wraps it to 0.
    if (index < nextIndex_) --nextIndex_;
    if (nextIndex_ >= order_.size()) nextIndex_ = 0;
}

void FileSender::performNoteUserInput() {
    if (isClosed_) return;
    lastInput_ = queue_->now();
    scheduleResume();
}

void FileSender::scheduleResume() {
    // One timer at a time is enough: further input only moves lastInput_, and resumeFired checks
    // it again.
    if (resumeScheduled_ || !lastInput_) return;
    resumeScheduled_ = true;
    const Duration delay = std::max(Duration::zero(), *lastInput_ + inputHold_ - queue_->now());
    // The weak pointer keeps a pending timer from holding the sender alive.
    queue_->postAfter(delay, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->resumeFired();
    });
}

void FileSender::resumeFired() {
    resumeScheduled_ = false;
    // Input since the timer was set extends the hold. If the hold were 500 ms with input at 0 and
    // 300, the timer would fire at 500, wait another 300 and pump at 800.
    if (inputIsRecent()) return scheduleResume();
    // Without this call the larger window would stay unused until the next message from the host.
    pump();
}

// Sends the host no cancel for open transfers. A timer still pending finds isClosed_ set when it
// reaches pump, which then returns.
void FileSender::performClose() {
    isClosed_ = true;
    uploads_.clear();
    order_.clear();
    nextIndex_ = 0;
    handler_ = nullptr;
}

void FileSender::emit(Event event) {
    if (!handler_ || !callbackQueue_) return;
    // The handler is copied, not moved as in FileReceiver, because a transfer here gives several
    // events.
    callbackQueue_->post([handler = handler_, event = std::move(event)] { handler(event); });
}

} // namespace ombrel
