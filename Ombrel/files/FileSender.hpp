#pragma once

#include "Ombrel/runtime/FileDescriptor.hpp"

#include "Ombrel/protocol/ControlMessage.hpp"
#include "Ombrel/protocol/FileOffer.hpp"
#include "Ombrel/files/FileSendWindow.hpp"
#include "Ombrel/files/FileTransfer.hpp"
#include "Ombrel/runtime/Queue.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ombrel {

// The phone's end of file transfers. Offers each file, waits for the host to accept it, then
// streams chunks while the unacknowledged bytes of all files stay under a window that the host's
// progress reports reopen; the window shrinks for a moment after user input, so typing and
// pointer moves are not stuck behind file data. Files take turns chunk by chunk in offer order.
//
// All state lives on the queue it is given (labelled queueLabel); every public operation only
// posts work there, in call order. `send` is called on that queue; events reach the handler on
// the queue named in setHandler.
class FileSender : public std::enable_shared_from_this<FileSender> {
public:
    struct Accepted {
        std::uint32_t id = 0;
        bool operator==(const Accepted&) const = default;
    };
    // The host's running total of bytes written.
    struct Progress {
        std::uint32_t id = 0;
        std::uint64_t received = 0;
        bool operator==(const Progress&) const = default;
    };
    struct Saved {
        std::uint32_t id = 0;
        std::string name;
        bool operator==(const Saved&) const = default;
    };
    // Ended without a saved file; `reason` is the host's text or the sender's own.
    struct Failed {
        std::uint32_t id = 0;
        std::string reason;
        bool operator==(const Failed&) const = default;
    };
    using Event = std::variant<Accepted, Progress, Saved, Failed>;
    using Handler = std::function<void(const Event&)>;
    using Send = std::function<void(const ControlMessage&)>;

    static constexpr std::string_view queueLabel = "Ombrel.FileSender";

    struct Text {
        static constexpr std::string_view cannotRead = "Couldn't read the file.";
        static constexpr std::string_view changedWhileSending =
            "The file couldn't be read or changed while it was being sent.";
        static constexpr std::string_view invalidState = "The Mac reported an invalid transfer state.";
    };

    struct Configuration {
        std::uint64_t limit = FileTransfer::sendWindow;
        std::uint64_t inputLimit = FileTransfer::inputSendWindow;
        std::uint64_t chunkSize = FileTransfer::chunkSize;
        Duration inputHold = FileTransfer::inputHold;
    };

    // Windows smaller than a chunk are raised to one chunk, so a full chunk always fits an empty
    // window. Throws std::invalid_argument for a chunk size of 0.
    static std::shared_ptr<FileSender> make(QueuePtr queue, Send send, Configuration configuration);
    static std::shared_ptr<FileSender> make(QueuePtr queue, Send send);
    ~FileSender();

    // Events go to `handler` on `callbackQueue`; also allowed after close.
    void setHandler(QueuePtr callbackQueue, Handler handler);
    // Offers the file at `path` as transfer `id`, named `name`, of `size` bytes.
    void offer(std::uint32_t id, std::string name, std::uint64_t size, std::filesystem::path path);
    // Abandons a transfer; the host is told, no event follows.
    void cancel(std::uint32_t id);
    // A message from the host; only its file answers are acted on.
    void handle(ControlMessage message);
    // The user has just produced input: the smaller window applies for inputHold.
    void noteUserInput();
    // Ends the sender for good: nothing more is sent and no event is delivered.
    void close();

private:
    struct Upload {
        FileOffer offer;
        FileDescriptor handle;
        FileSendWindow window;
        bool isAccepted = false;
        bool endSent = false;
    };

    FileSender(QueuePtr queue, Send send, Configuration configuration);

    void performOffer(std::uint32_t id, std::string name, std::uint64_t size, const std::filesystem::path& path);
    void performHandle(const ControlMessage& message);
    void performCancel(std::uint32_t id);
    void performNoteUserInput();
    void performClose();
    void pump();
    void sendEnds();
    // Ends an upload whose file did not give exactly the offered bytes.
    void abandonUnreadable(std::uint32_t id);
    void removeUpload(std::uint32_t id);
    void scheduleResume();
    void resumeFired();
    bool inputIsRecent() const;
    void emit(Event event);

    const Send send_;
    const std::uint64_t limit_;
    const std::uint64_t inputLimit_;
    const std::uint64_t chunkSize_;
    const Duration inputHold_;
    const QueuePtr queue_;

    // On the queue only.
    std::map<std::uint32_t, Upload> uploads_;
    std::vector<std::uint32_t> order_; // offer order; the ring the pump walks
    std::size_t nextIndex_ = 0;
    std::optional<TimePoint> lastInput_;
    bool resumeScheduled_ = false;
    bool isClosed_ = false;
    QueuePtr callbackQueue_;
    Handler handler_;
};

} // namespace ombrel
