#pragma once

#include "Ombrel/protocol/ControlMessage.hpp"
#include "Ombrel/protocol/FileOffer.hpp"
#include "Ombrel/files/StagedFile.hpp"
#include "Ombrel/coding/Bytes.hpp"
#include "Ombrel/runtime/Queue.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ombrel {

// The host's end of one file transfer. It checks the offer, stages the bytes in a partial file
// inside the destination's hidden part folder, writes each chunk at the expected offset, and on
// the end verifies the length, marks the file as downloaded and moves it to a free, cleaned name.
// It answers the phone itself through `send` and tells its owner through one final event.
//
// All state lives on the queue it is given (one queue per receiver, labelled queueLabel); start,
// write, finish and cancel only post work there, in call order. Saving the finished file (syncing
// it to the disk and naming it), which can take seconds for a large file, runs on `saveQueue`, a
// queue for slow work, so that it holds up nothing else; once it starts, the transfer can no
// longer be cancelled. It knows nothing of other receivers: how many run at once and which ids
// are in use are the owner's business.
class FileReceiver : public std::enable_shared_from_this<FileReceiver> {
public:
    struct Saved {
        std::filesystem::path url;
        bool operator==(const Saved&) const = default;
    };
    // The same text went to the phone in fileFailed.
    struct Failed {
        std::string reason;
        bool operator==(const Failed&) const = default;
    };
    // The phone cancelled, or the owner dropped the session; nothing was sent to the phone.
    struct Cancelled {
        bool operator==(const Cancelled&) const = default;
    };
    using Event = std::variant<Saved, Failed, Cancelled>;
    using Handler = std::function<void(const Event&)>;
    using Send = std::function<void(const ControlMessage&)>;
    // Bytes available on the volume of a folder, or nothing when unknown.
    using FreeSpace = std::function<std::optional<std::int64_t>(const std::filesystem::path&)>;

    static constexpr std::string_view queueLabel = "Ombrel.FileReceiver";

    // The texts the phone is sent in fileFailed.
    struct Text {
        static constexpr std::string_view invalidName = "The file name isn't valid.";
        static constexpr std::string_view notPermitted =
            "Allow Quorin to use the Downloads folder on the Mac (System Settings → Privacy & Security → "
            "Files and Folders).";
        static constexpr std::string_view cannotCreate = "The Mac couldn't create the file in Downloads.";
        static constexpr std::string_view outOfStep = "The transfer got out of step.";
        static constexpr std::string_view writeFailed = "The Mac couldn't write the file (is the disk full?).";
        static constexpr std::string_view incomplete = "The file arrived incomplete.";
        static constexpr std::string_view cannotSave = "The Mac couldn't save the file.";
        // "Not enough space on the Mac: 5 GB needed, 1.2 GB free."
        static std::string notEnoughSpace(std::uint64_t size, std::int64_t free);
    };

    // Stores its arguments; nothing touches the disk until start. `directory` is the owner's choice
    // (the host asks the desktop for the user's Downloads folder): the receiver picks no folder.
    // Without a `saveQueue` the file is saved on `queue`, in the same turn as the phone's end.
    static std::shared_ptr<FileReceiver> make(FileOffer offer, std::filesystem::path directory,
                                              FreeSpace freeSpace, Send send, QueuePtr queue,
                                              QueuePtr saveQueue = nullptr);

    std::uint32_t id() const { return id_; }

    // Checks the offer and creates the partial file; the phone gets fileAccepted or fileFailed.
    // Events go to `handler` on `eventQueue`. Called once, right after make.
    void start(QueuePtr eventQueue, Handler handler);
    // One fileChunk.
    void write(std::uint64_t offset, Bytes data);
    // The phone's fileEnd.
    void finish();
    // The phone's fileCancel, or the end of the phone's session.
    void cancel();

    // Empties the part folder of `directory`, left over from an earlier run. Runs on the caller's
    // thread; errors are ignored.
    static void removeStaleParts(const std::filesystem::path& directory);
    // The FreeSpace the application uses: the space this user may fill on the folder's volume.
    static std::optional<std::int64_t> volumeFreeSpace(const std::filesystem::path& directory);

private:
    FileReceiver(FileOffer offer, std::filesystem::path directory, FreeSpace freeSpace, Send send, QueuePtr queue,
                 QueuePtr saveQueue);

    void performStart(QueuePtr eventQueue, Handler handler);
    void performWrite(std::uint64_t offset, const Bytes& data);
    void performFinish();
    void performCancel();
    // Syncs, marks and names the file; on any failure discards it and gives nothing.
    static std::optional<std::filesystem::path> save(StagedFile& file, const std::string& name, const Clock& clock);
    void reportSaved(const std::optional<std::filesystem::path>& saved);
    void fail(std::string_view reason);
    void report(std::string_view failure);
    void discardPartial();
    void emit(Event event);

    const std::uint32_t id_;
    const FileOffer offer_;
    const std::filesystem::path directory_;
    const FreeSpace freeSpace_;
    const Send send_;
    const QueuePtr queue_;
    const QueuePtr saveQueue_; // may be null

    // On the queue only.
    std::optional<StagedFile> staged_;
    std::string name_;
    std::uint64_t received_ = 0;
    bool started_ = false;
    // Set once the outcome is decided (a failure, a cancel, or the file going to be saved):
    // nothing after that changes it.
    bool isFinished_ = false;
    QueuePtr callbackQueue_;
    Handler handler_;
};

} // namespace ombrel
