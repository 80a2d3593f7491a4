#pragma once

#include "Ombrel/coding/Bytes.hpp"
#include "Ombrel/remote/HolePuncher.hpp"
#include "Ombrel/remote/ReliableStream.hpp"
#include "Ombrel/remote/RemoteConnectError.hpp"
#include "Ombrel/remote/RemotePacket.hpp"
#include "Ombrel/remote/RemoteStream.hpp"
#include "Ombrel/remote/SocketAddress.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <variant>

namespace ombrel {

// One hole-punched connection inside a remote endpoint: its puncher finds the path, the first
// path gets the reliable stream and its RemoteStream face, and the datagrams the endpoint routes
// here by connection ID go to the puncher (probes), the stream (segments) or the media handler.
// Lives entirely on the endpoint's queue; the endpoint's table is its only owner.
class RemoteConnection : public std::enable_shared_from_this<RemoteConnection> {
public:
    using Result = std::variant<std::shared_ptr<RemoteStream>, RemoteConnectError>;
    using Completion = std::function<void(Result)>;
    using Send = std::function<void(std::span<const std::uint8_t>, const SocketAddress&)>;
    using MediaHandler = std::function<void(Bytes)>;

    RemoteConnection(std::uint64_t id, RemoteRole role, Bytes token, QueuePtr queue,
                     std::shared_ptr<StreamScheduler> scheduler, ReliableStream::Configuration streamConfiguration,
                     Send send, Completion completion);
    RemoteConnection(const RemoteConnection&) = delete;
    RemoteConnection& operator=(const RemoteConnection&) = delete;

    // Set once by the endpoint before start.
    void setPuncher(std::shared_ptr<HolePuncher> puncher) { puncher_ = std::move(puncher); }
    void setFinishingAction(std::function<void()> action) { onFinished_ = std::move(action); }
    void setMediaHandler(QueuePtr queue, MediaHandler handler);

    void handlePuncherEvent(const HolePuncher::Event& event);
    void receive(const RemotePacket& packet, const SocketAddress& source);
    // Stops punching, aborts an open stream (a reset goes to the peer), reports `cancelled`.
    void cancel();
    void finish(RemoteConnectError error);

    std::uint64_t id() const { return id_; }
    const std::optional<SocketAddress>& path() const { return path_; }
    const std::shared_ptr<RemoteStream>& stream() const { return stream_; }
    const std::shared_ptr<HolePuncher>& puncher() const { return puncher_; }

private:
    std::shared_ptr<RemoteStream> makeStream(const SocketAddress& path);

    const std::uint64_t id_;
    const RemoteRole role_;
    std::shared_ptr<HolePuncher> puncher_;
    std::optional<SocketAddress> path_;
    std::shared_ptr<RemoteStream> stream_;
    std::function<void()> onFinished_;
    const Bytes token_;
    const QueuePtr queue_;
    const std::shared_ptr<StreamScheduler> scheduler_;
    const ReliableStream::Configuration streamConfiguration_;
    const Send send_;
    QueuePtr mediaQueue_;
    MediaHandler mediaHandler_;
    Completion completion_;
};

} // namespace ombrel
