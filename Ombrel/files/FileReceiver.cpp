/*
 * Receives one offered file and saves it under a cleaned name. The public calls post to the
 * receiver's queue, where the offer is checked, a staged file is created and chunks are appended
 * strictly in sequence. The end of the transfer hands the staged file to the save step, on the
 * slow queue if there is one, and the result returns to the receiver's queue to be reported.
 * Setting isFinished_ is what makes late chunks, ends and cancels harmless.
 */
#include "Ombrel/files/FileReceiver.hpp"

#include "Ombrel/files/ByteCountFormat.hpp"
#include "Ombrel/files/FileTransfer.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace ombrel {

std::string FileReceiver::Text::notEnoughSpace(std::uint64_t size, std::int64_t free) {
    return "Not enough space on the Mac: " + formatByteCount(static_cast<std::int64_t>(size), ByteCountStyle::file) +
           " needed, " + formatByteCount(free, ByteCountStyle::file) + " free.";
}

std::shared_ptr<FileReceiver> FileReceiver::make(FileOffer offer, std::filesystem::path directory,
                                                 FreeSpace freeSpace, Send send, QueuePtr queue, QueuePtr saveQueue) {
    return std::shared_ptr<FileReceiver>(new FileReceiver(std::move(offer), std::move(directory), std::move(freeSpace),
                                                          std::move(send), std::move(queue), std::move(saveQueue)));
}

// id_ is read from the offer before the offer is moved. That order comes from the member
// declarations, where id_ stands before offer_, so keep them that way.
FileReceiver::FileReceiver(FileOffer offer, std::filesystem::path directory, FreeSpace freeSpace, Send send,
                           QueuePtr queue, QueuePtr saveQueue)
    : id_(offer.id),
      offer_(std::move(offer)),
      directory_(std::move(directory)),
      freeSpace_(std::move(freeSpace)),
      send_(std::move(send)),
      queue_(std::move(queue)),
      saveQueue_(std::move(saveQueue)) {}

void FileReceiver::start(QueuePtr eventQueue, Handler handler) {
    queue_->post([self = shared_from_this(), eventQueue = std::move(eventQueue), handler = std::move(handler)]() mutable {
        self->performStart(std::move(eventQueue), std::move(handler));
    });
}

void FileReceiver::write(std::uint64_t offset, Bytes data) {
    // Chunks come from the owner's handling of a message, at the end of its turn: the write may
    // take the calling thread once it is free rather than wake another one.
    queue_->postContinuation([self = shared_from_this(), offset, data = std::move(data)] { self->performWrite(offset, data); });
}

void FileReceiver::finish() {
    queue_->post([self = shared_from_this()] { self->performFinish(); });
}

void FileReceiver::cancel() {
    queue_->post([self = shared_from_this()] { self->performCancel(); });
}

// The handler is stored before the first check, because a failed check reports through it. A
// cancel that ran earlier has set isFinished_, and the start then does nothing.
void FileReceiver::performStart(QueuePtr eventQueue, Handler handler) {
    if (started_ || isFinished_) return;
    started_ = true;
    callbackQueue_ = std::move(eventQueue);
    handler_ = std::move(handler);

    auto cleaned = FileTransfer::sanitizedName(offer_.name);
    if (!cleaned) return fail(Text::invalidName);
    if (offer_.size > FileTransfer::maxFileSize) return fail(FileTransfer::tooLargeText());
    if (freeSpace_) {
        const auto free = freeSpace_(directory_);
        // Unknown or negative free space skips this check, and a file that would exactly fill the
        // space passes.
        if (free && *free >= 0 && static_cast<std::uint64_t>(*free) < offer_.size) {
            return fail(Text::notEnoughSpace(offer_.size, *free));
        }
    }
    name_ = std::move(*cleaned);

    try {
        staged_.emplace(StagedFile::create(directory_));
    } catch (const StagingError& error) {
        return fail(error.code() == EPERM || error.code() == EACCES ? Text::notPermitted : Text::cannotCreate);
    }
    // Sent only once the staged file exists, because performWrite drops chunks while there is
    // none.
    send_(ControlMessage::FileAccepted{id_});
}

void FileReceiver::performWrite(std::uint64_t offset, const Bytes& data) {
    if (isFinished_ || !staged_ || !staged_->isOpen()) return;
    // The subtraction can't wrap, since received_ never passes the offered size. With 10 bytes
    // offered and 8 received, a chunk of 3 at offset 8 fails because only 2 remain.
    if (offset != received_ || data.size() > FileTransfer::chunkSize || data.size() > offer_.size - received_) {
        return fail(Text::outOfStep);
    }
    try {
        staged_->append(data);
    } catch (const StagingError&) {
        return fail(Text::writeFailed);
    }
    // Counted only after the append succeeded. The phone gets the running total, not the chunk's
    // length.
    received_ += data.size();
    send_(ControlMessage::FileProgress{id_, received_});
}

void FileReceiver::performFinish() {
    if (isFinished_ || !staged_ || !staged_->isOpen() || !staged_->ownsPartial()) return;
    if (received_ != offer_.size) return fail(Text::incomplete);

    // The file leaves the receiver's state: whichever queue saves it works on it alone.
    isFinished_ = true;
    // With staged_ emptied and isFinished_ set, a cancel that runs during the save finds nothing
    // to discard and returns.
    auto file = std::move(*staged_);
    staged_.reset();
    if (!saveQueue_) return reportSaved(save(file, name_, queue_->clock()));
    saveQueue_->post([self = shared_from_this(), file = std::make_shared<StagedFile>(std::move(file)), name = name_] {
        // Only the staged file and a copy of the name are worked on here. The outcome goes back to
        // queue_, where handler_ and callbackQueue_ may be touched.
        auto saved = save(*file, name, self->queue_->clock());
        auto queue = self->queue_;
        queue->post([self = std::move(self), saved = std::move(saved)] { self->reportSaved(saved); });
    });
}

std::optional<std::filesystem::path> FileReceiver::save(StagedFile& file, const std::string& name, const Clock& clock) {
    try {
        // The bytes reach the disk before the file gets its name, so a saved name never stands
        // for a file that a crash could leave short.
        file.sync();
        // The mark is set before the move, so the file doesn't appear under its final name without
        // it.
        file.markQuarantined(FileTransfer::quarantineAgentName, clock.wallNow());
        file.close();
        return file.moveToFreeName(name);
    } catch (const StagingError&) {
        file.discard();
        return std::nullopt;
    }
}

// Uses report rather than fail for a failed save: isFinished_ is already set by now, so fail would
// return without telling anyone.
void FileReceiver::reportSaved(const std::optional<std::filesystem::path>& saved) {
    if (!saved) return report(Text::cannotSave);
    send_(ControlMessage::FileDone{id_, saved->filename().string()});
    emit(Saved{*saved});
}

// Before a start there is no handler, so no event goes out, but isFinished_ still blocks the start
// that follows.
void FileReceiver::performCancel() {
    if (isFinished_) return;
    discardPartial();
    emit(Cancelled{});
}

void FileReceiver::fail(std::string_view reason) {
    if (isFinished_) return;
    discardPartial();
    report(reason);
}

void FileReceiver::report(std::string_view failure) {
    send_(ControlMessage::FileFailed{id_, std::string(failure)});
    emit(Failed{std::string(failure)});
}

void FileReceiver::discardPartial() {
    isFinished_ = true;
    if (staged_) staged_->discard();
    staged_.reset();
}

void FileReceiver::emit(Event event) {
    // Every event is final: the handler goes with it, so no receiver reports twice.
    auto handler = std::exchange(handler_, nullptr);
    auto queue = std::exchange(callbackQueue_, nullptr);
    if (!handler || !queue) return;
    // The job owns the handler and the event, so it doesn't need the receiver to be alive when it
    // runs.
    queue->post([handler = std::move(handler), event = std::move(event)] { handler(event); });
}

void FileReceiver::removeStaleParts(const std::filesystem::path& directory) {
    StagedFile::removeStaleParts(directory);
}

std::optional<std::int64_t> FileReceiver::volumeFreeSpace(const std::filesystem::path& directory) {
    return StagedFile::availableSpace(directory);
}

} // namespace ombrel
