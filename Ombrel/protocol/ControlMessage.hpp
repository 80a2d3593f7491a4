#pragma once

#include "Ombrel/protocol/AppsPage.hpp"
#include "Ombrel/protocol/AudioStreamFormat.hpp"
#include "Ombrel/protocol/ClipboardContent.hpp"
#include "Ombrel/protocol/DisplayInfo.hpp"
#include "Ombrel/protocol/FileOffer.hpp"
#include "Ombrel/protocol/InputEvent.hpp"
#include "Ombrel/protocol/MacCommand.hpp"
#include "Ombrel/protocol/MacPermissions.hpp"
#include "Ombrel/protocol/SessionInfo.hpp"
#include "Ombrel/protocol/SessionPreferences.hpp"
#include "Ombrel/protocol/VideoRequest.hpp"
#include "Ombrel/coding/Json.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ombrel {

// The cases of ControlMessage; use them through the ControlMessage scope (ControlMessage::Ping, ...).
namespace control_message_cases {

// Liveness and round-trip probe; answered at once with a pong carrying the same values. `sentAt` is the sender's own clock reading.
struct Ping {
    static constexpr std::string_view codingCase = "ping";
    std::uint32_t id = 0;
    std::uint64_t sentAt = 0;
    bool operator==(const Ping&) const = default;
    static constexpr auto codingFields() { return std::make_tuple(field("id", &Ping::id), field("sentAt", &Ping::sentAt)); }
};

// The answer to a ping, values copied unchanged.
struct Pong {
    static constexpr std::string_view codingCase = "pong";
    std::uint32_t id = 0;
    std::uint64_t sentAt = 0;
    bool operator==(const Pong&) const = default;
    static constexpr auto codingFields() { return std::make_tuple(field("id", &Pong::id), field("sentAt", &Pong::sentAt)); }
};

// Host: the session of a newly secure connection is set up.
struct SessionReady {
    static constexpr std::string_view codingCase = "sessionReady";
    SessionInfo info;
    bool operator==(const SessionReady&) const = default;
    static constexpr auto codingFields() { return std::make_tuple(field("_0", &SessionReady::info)); }
};

// Host: its permissions changed.
struct Permissions {
    static constexpr std::string_view codingCase = "permissions";
    MacPermissions permissions;
    bool operator==(const Permissions&) const = default;
    static constexpr auto codingFields() { return std::make_tuple(field("_0", &Permissions::permissions)); }
};

// Host: the video stream failed or could not start; shown to the user.
struct VideoError {
    static constexpr std::string_view codingCase = "videoError";
    std::string message;
    bool operator==(const VideoError&) const = default;
    static constexpr auto codingFields() { return std::make_tuple(field("_0", &VideoError::message)); }
};

// Host: the whole new display list.
struct Displays {
    static constexpr std::string_view codingCase = "displays";
    std::vector<DisplayInfo> displays;
    bool operator==(const Displays&) const = default;
    static constexpr auto codingFields() { return std::make_tuple(field("_0", &Displays::displays)); }
};

// Host: the display this phone watches, as it now is.
struct DisplayChanged {
    static constexpr std::string_view codingCase = "displayChanged";
    DisplayInfo display;
    bool operator==(const DisplayChanged&) const = default;
    static constexpr auto codingFields() { return std::make_tuple(field("_0", &DisplayChanged::display)); }
};

// Host: audio capture started; the format of the packets that follow.
struct AudioFormat {
    static constexpr std::string_view codingCase = "audioFormat";
    AudioStreamFormat format;
    bool operator==(const AudioFormat&) const = default;
    static constexpr auto codingFields() { return std::make_tuple(field("_0", &AudioFormat::format)); }
};

// Host: the audio stream failed or could not start; shown to the user.
struct AudioError {
    static constexpr std::string_view codingCase = "audioError";
    std::string message;
    bool operator==(const AudioError&) const = default;
    static constexpr auto codingFields() { return std::make_tuple(field("_0", &AudioError::message)); }
};

// Host: the offered file will be received.
struct FileAccepted {
    static constexpr std::string_view codingCase = "fileAccepted";
    std::uint32_t id = 0;
    bool operator==(const FileAccepted&) const = default;
    static constexpr auto codingFields() { return std::make_tuple(field("id", &FileAccepted::id)); }
};

// Host: bytes of the file written so far, from its start.
struct FileProgress {
    static constexpr std::string_view codingCase = "fileProgress";
    std::uint32_t id = 0;
    std::uint64_t received = 0;
    bool operator==(const FileProgress&) const = default;
    static constexpr auto codingFields() { return std::make_tuple(field("id", &FileProgress::id), field("received", &FileProgress::received)); }
};

// Host: the file is complete and saved under this name.
struct FileDone {
    static constexpr std::string_view codingCase = "fileDone";
    std::uint32_t id = 0;
    std::string savedName;
    bool operator==(const FileDone&) const = default;
    static constexpr auto codingFields() { return std::make_tuple(field("id", &FileDone::id), field("savedName", &FileDone::savedName)); }
};

// Host: the file was refused or failed; shown to the user.
struct FileFailed {
    static constexpr std::string_view codingCase = "fileFailed";
    std::uint32_t id = 0;
    std::string reason;
    bool operator==(const FileFailed&) const = default;
    static constexpr auto codingFields() { return std::make_tuple(field("id", &FileFailed::id), field("reason", &FileFailed::reason)); }
};

// Host: one page of its application list.
struct Apps {
    static constexpr std::string_view codingCase = "apps";
    AppsPage page;
    bool operator==(const Apps&) const = default;
    static constexpr auto codingFields() { return std::make_tuple(field("_0", &Apps::page)); }
};

// Phone: start or restart the screen stream with these limits.
struct StartVideo {
    static constexpr std::string_view codingCase = "startVideo";
    VideoRequest request;
    bool operator==(const StartVideo&) const = default;
    static constexpr auto codingFields() { return std::make_tuple(field("_0", &StartVideo::request)); }
};

// Phone: stop the screen stream.
struct StopVideo {
    static constexpr std::string_view codingCase = "stopVideo";
    bool operator==(const StopVideo&) const = default;
    static constexpr auto codingFields() { return std::make_tuple(); }
};

// Phone: ask the video encoder for a key frame.
struct RequestKeyframe {
    static constexpr std::string_view codingCase = "requestKeyframe";
    bool operator==(const RequestKeyframe&) const = default;
    static constexpr auto codingFields() { return std::make_tuple(); }
};

// Phone: perform one input event.
struct Input {
    static constexpr std::string_view codingCase = "input";
    InputEvent event;
    bool operator==(const Input&) const = default;
    static constexpr auto codingFields() { return std::make_tuple(field("_0", &Input::event)); }
};

// Phone: watch the display with this identifier.
struct SelectDisplay {
    static constexpr std::string_view codingCase = "selectDisplay";
    std::uint32_t id = 0;
    bool operator==(const SelectDisplay&) const = default;
    static constexpr auto codingFields() { return std::make_tuple(field("id", &SelectDisplay::id)); }
};

// Phone: its session preferences.
struct Preferences {
    static constexpr std::string_view codingCase = "preferences";
    SessionPreferences preferences;
    bool operator==(const Preferences&) const = default;
    static constexpr auto codingFields() { return std::make_tuple(field("_0", &Preferences::preferences)); }
};

// Phone: start the sound stream.
struct StartAudio {
    static constexpr std::string_view codingCase = "startAudio";
    bool operator==(const StartAudio&) const = default;
    static constexpr auto codingFields() { return std::make_tuple(); }
};

// Phone: stop the sound stream.
struct StopAudio {
    static constexpr std::string_view codingCase = "stopAudio";
    bool operator==(const StopAudio&) const = default;
    static constexpr auto codingFields() { return std::make_tuple(); }
};

// Phone: lock the screen or put the host to sleep.
struct Command {
    static constexpr std::string_view codingCase = "command";
    MacCommand command = MacCommand::lockScreen;
    bool operator==(const Command&) const = default;
    static constexpr auto codingFields() { return std::make_tuple(field("_0", &Command::command)); }
};

// Either end: a planned end of the connection follows right after.
struct Leaving {
    static constexpr std::string_view codingCase = "leaving";
    bool operator==(const Leaving&) const = default;
    static constexpr auto codingFields() { return std::make_tuple(); }
};

// Phone: offer a file.
struct FileOffer {
    static constexpr std::string_view codingCase = "fileOffer";
    ombrel::FileOffer offer;
    bool operator==(const FileOffer&) const = default;
    static constexpr auto codingFields() { return std::make_tuple(field("_0", &FileOffer::offer)); }
};

// Phone: the bytes of a file that start at `offset`.
struct FileChunk {
    static constexpr std::string_view codingCase = "fileChunk";
    std::uint32_t id = 0;
    std::uint64_t offset = 0;
    Bytes data;
    bool operator==(const FileChunk&) const = default;
    static constexpr auto codingFields() { return std::make_tuple(field("id", &FileChunk::id), field("offset", &FileChunk::offset), field("data", &FileChunk::data)); }
};

// Phone: all bytes of the file have been sent.
struct FileEnd {
    static constexpr std::string_view codingCase = "fileEnd";
    std::uint32_t id = 0;
    bool operator==(const FileEnd&) const = default;
    static constexpr auto codingFields() { return std::make_tuple(field("id", &FileEnd::id)); }
};

// Phone: abandon the file.
struct FileCancel {
    static constexpr std::string_view codingCase = "fileCancel";
    std::uint32_t id = 0;
    bool operator==(const FileCancel&) const = default;
    static constexpr auto codingFields() { return std::make_tuple(field("id", &FileCancel::id)); }
};

// Phone: ask for the application list (answered by `apps` pages).
struct ListApps {
    static constexpr std::string_view codingCase = "listApps";
    bool operator==(const ListApps&) const = default;
    static constexpr auto codingFields() { return std::make_tuple(); }
};

// Phone: open the application with this bundle identifier.
struct LaunchApp {
    static constexpr std::string_view codingCase = "launchApp";
    std::string bundleID;
    bool operator==(const LaunchApp&) const = default;
    static constexpr auto codingFields() { return std::make_tuple(field("bundleID", &LaunchApp::bundleID)); }
};

// Either end: content for the receiver's clipboard.
struct Clipboard {
    static constexpr std::string_view codingCase = "clipboard";
    ClipboardContent content;
    bool operator==(const Clipboard&) const = default;
    static constexpr auto codingFields() { return std::make_tuple(field("_0", &Clipboard::content)); }
};

} // namespace control_message_cases

// One message of the secure control channel, in either direction. On the wire it is the JSON
// object {"<case>":{<labels>}}, one message per sealed frame.
struct ControlMessage
    : std::variant<control_message_cases::Ping,
                   control_message_cases::Pong,
                   control_message_cases::SessionReady,
                   control_message_cases::Permissions,
                   control_message_cases::VideoError,
                   control_message_cases::Displays,
                   control_message_cases::DisplayChanged,
                   control_message_cases::AudioFormat,
                   control_message_cases::AudioError,
                   control_message_cases::FileAccepted,
                   control_message_cases::FileProgress,
                   control_message_cases::FileDone,
                   control_message_cases::FileFailed,
                   control_message_cases::Apps,
                   control_message_cases::StartVideo,
                   control_message_cases::StopVideo,
                   control_message_cases::RequestKeyframe,
                   control_message_cases::Input,
                   control_message_cases::SelectDisplay,
                   control_message_cases::Preferences,
                   control_message_cases::StartAudio,
                   control_message_cases::StopAudio,
                   control_message_cases::Command,
                   control_message_cases::Leaving,
                   control_message_cases::FileOffer,
                   control_message_cases::FileChunk,
                   control_message_cases::FileEnd,
                   control_message_cases::FileCancel,
                   control_message_cases::ListApps,
                   control_message_cases::LaunchApp,
                   control_message_cases::Clipboard> {
    using variant::variant;

    using Ping = control_message_cases::Ping;
    using Pong = control_message_cases::Pong;
    using SessionReady = control_message_cases::SessionReady;
    using Permissions = control_message_cases::Permissions;
    using VideoError = control_message_cases::VideoError;
    using Displays = control_message_cases::Displays;
    using DisplayChanged = control_message_cases::DisplayChanged;
    using AudioFormat = control_message_cases::AudioFormat;
    using AudioError = control_message_cases::AudioError;
    using FileAccepted = control_message_cases::FileAccepted;
    using FileProgress = control_message_cases::FileProgress;
    using FileDone = control_message_cases::FileDone;
    using FileFailed = control_message_cases::FileFailed;
    using Apps = control_message_cases::Apps;
    using StartVideo = control_message_cases::StartVideo;
    using StopVideo = control_message_cases::StopVideo;
    using RequestKeyframe = control_message_cases::RequestKeyframe;
    using Input = control_message_cases::Input;
    using SelectDisplay = control_message_cases::SelectDisplay;
    using Preferences = control_message_cases::Preferences;
    using StartAudio = control_message_cases::StartAudio;
    using StopAudio = control_message_cases::StopAudio;
    using Command = control_message_cases::Command;
    using Leaving = control_message_cases::Leaving;
    using FileOffer = control_message_cases::FileOffer;
    using FileChunk = control_message_cases::FileChunk;
    using FileEnd = control_message_cases::FileEnd;
    using FileCancel = control_message_cases::FileCancel;
    using ListApps = control_message_cases::ListApps;
    using LaunchApp = control_message_cases::LaunchApp;
    using Clipboard = control_message_cases::Clipboard;

    // Compact JSON bytes; throws EncodingError (a float that is not finite, text that is not UTF-8).
    // `headroom` bytes before them and `tailroom` after are left for the caller to fill: a frame
    // header and a tag around a text sealed where it was written.
    Bytes encoded(std::size_t headroom = 0, std::size_t tailroom = 0) const;
    // Reads one message from JSON bytes; throws DecodingError.
    static ControlMessage decode(std::span<const std::uint8_t> data);
};

} // namespace ombrel
