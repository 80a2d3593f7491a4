// Screen and sound streams of one phone: starting, replacing and stopping them, and telling the
// phone why one did not start or stopped.

#include "Velvane/server/CompanionServer.hpp"
#include "Velvane/server/ServerTexts.hpp"

namespace velvane {

// Starts and stops the streamers a client holds, and handles their asynchronous results. Each
// start passes the phone's id and a weak streamer to its callback; videoStarted, audioStarted and
// audioStopped compare that streamer with the client's current one, so a late report cannot clear
// its successor. stopStreamer leaves isStreaming set, which lets sendDisplayChanged resume video
// after a display change, whereas stopAudio clears its flag.
void CompanionServer::stopStreamer(Client& client) {
    if (!client.streamer) return;
    client.streamer->stop();
    client.streamer.reset();
}

void CompanionServer::stopAudio(Client& client) {
    if (client.audio) client.audio->stop();
    client.audio.reset();
    client.isPlayingAudio = false;
}

void CompanionServer::startStreaming(std::size_t index, const ombrel::VideoRequest& request) {
    Client& client = clients_[index];
    // The sender arrives in startSession, so a request before that does nothing.
    if (!client.sender) return;
    const std::string id = client.id;
    const auto connection = client.connection;
    // The old streamer stops before its replacement is made, so the phone never has two feeding
    // one sender.
    stopStreamer(client);

    std::weak_ptr<ombrel::ControlConnection> weakConnection = connection;
    auto streamer = services_.screenStreamers->makeScreenStreamer(
        client.sender, request, client.displayID, mainQueue_, [weakConnection](std::string text) {
            // Any thread: the connection queues the message on its own queue.
            if (auto c = weakConnection.lock()) c->send(ombrel::ControlMessage::VideoError{std::move(text)});
        });
    // Stored before start, since videoStarted recognises the streamer by comparing it with this
    // field.
    client.streamer = streamer;
    client.isStreaming = true;
    std::weak_ptr<CompanionServer> weak = weak_from_this();
    std::weak_ptr<ScreenStreaming> weakStreamer = streamer;
    streamer->start([weak, weakStreamer, id, weakConnection](std::optional<StreamStartFailure> failure) {
        if (auto self = weak.lock()) self->videoStarted(weakStreamer.lock(), id, weakConnection.lock(), failure);
    });
}

void CompanionServer::videoStarted(const std::shared_ptr<ScreenStreaming>& streamer, const std::string& clientID,
                                   const std::shared_ptr<ombrel::ControlConnection>& connection,
                                   const std::optional<StreamStartFailure>& failure) {
    // Success needs no message, and a cancelled start is no error to show the phone.
    if (!failure || failure->isCancelled()) return;
    // Without the screen recording permission the phone gets the text asking for it, instead of
    // the system's own description.
    const std::string text = permissions_->screenRecording()
                                 ? failure->description
                                 : std::string(ServerTexts::allowScreenRecordingForVideo);
    if (connection) connection->send(ombrel::ControlMessage::VideoError{text});
    Client* client = findClient(clientID);
    if (!client || !streamer || client->streamer != streamer) return;
    // Cleared before the reconcile, so this phone no longer counts as watching. Passing its
    // display as restoreNow skips the grace period, unless another phone still streams it.
    client->isStreaming = false;
    client->streamer.reset();
    reconcileDisplayScaling({client->displayID});
}

void CompanionServer::startAudio(std::size_t index) {
    Client& client = clients_[index];
    // Unlike video, a second request leaves the running audio alone instead of replacing it.
    if (!client.sender || client.audio) return;
    const std::string id = client.id;
    const auto connection = client.connection;

    std::weak_ptr<CompanionServer> weak = weak_from_this();
    std::weak_ptr<ombrel::ControlConnection> weakConnection = connection;
    // The error callback has to name its streamer, yet is built before the streamer exists. The
    // shared holder is filled in right after creation, and its weak pointer keeps the streamer
    // from owning itself through its callback.
    auto holder = std::make_shared<std::weak_ptr<AudioStreaming>>();
    auto streamer = services_.audioStreamers->makeAudioStreamer(
        client.sender, mainQueue_, [weakConnection, weak, id, holder, queue = mainQueue_](std::string text) {
            // On the streamer's own queue.
            if (auto c = weakConnection.lock()) c->send(ombrel::ControlMessage::AudioError{std::move(text)});
            std::weak_ptr<AudioStreaming> failed = *holder;
            // clients_ belongs to the main queue, so the clean-up is posted there. By the time it
            // runs the phone may be gone or have newer audio, which audioStopped checks.
            queue->post([weak, id, failed] {
                if (auto self = weak.lock()) self->audioStopped(id, failed);
            });
        });
    *holder = streamer;
    client.audio = streamer;
    client.isPlayingAudio = true;
    std::weak_ptr<AudioStreaming> weakStreamer = streamer;
    streamer->start([weak, weakStreamer, id, weakConnection](AudioStreaming::StartResult result) {
        if (auto self = weak.lock()) self->audioStarted(weakStreamer.lock(), id, weakConnection.lock(), result);
    });
}

void CompanionServer::audioStarted(const std::shared_ptr<AudioStreaming>& streamer, const std::string& clientID,
                                   const std::shared_ptr<ombrel::ControlConnection>& connection,
                                   const AudioStreaming::StartResult& result) {
    if (auto* format = std::get_if<ombrel::AudioStreamFormat>(&result)) {
        if (connection) connection->send(ombrel::ControlMessage::AudioFormat{*format});
        return;
    }
    // The format case has returned above, so the result holds a failure here.
    const auto& failure = std::get<StreamStartFailure>(result);
    if (failure.isCancelled()) return;
    const std::string text = permissions_->screenRecording()
                                 ? failure.description
                                 : std::string(ServerTexts::allowScreenRecordingForAudio);
    if (connection) connection->send(ombrel::ControlMessage::AudioError{text});
    Client* client = findClient(clientID);
    // After the message is sent, state is cleared only if this streamer is still the client's
    // current one.
    if (!client || !streamer || client->audio != streamer) return;
    client->audio.reset();
    client->isPlayingAudio = false;
}

void CompanionServer::audioStopped(const std::string& clientID, const std::weak_ptr<AudioStreaming>& failed) {
    // Only the streamer that failed is dropped (and stopped, so its queue lets go of the capture);
    // a newer one started meanwhile keeps playing.
    Client* client = findClient(clientID);
    auto streamer = failed.lock();
    if (!client || !streamer || client->audio != streamer) return;
    stopAudio(*client);
}

} // namespace velvane
