#pragma once

// Fixed texts that both ends of a link must agree on byte for byte. Changing any of them breaks
// every peer built with the old text, so they live here, once, with their widths pinned.

#include <string_view>

namespace ombrel::cryptoLabels {

// HKDF info = prefix (project word and protocol version) followed by the key's label.
inline constexpr std::string_view kSessionKeyInfoPrefix = "Quorin 5 ";

inline constexpr std::string_view kControlClientToServer = "control from client";
inline constexpr std::string_view kControlServerToClient = "control from server";
inline constexpr std::string_view kMediaClientToServer = "media from client";
inline constexpr std::string_view kMediaServerToClient = "media from server";

static_assert(kSessionKeyInfoPrefix.size() + kControlClientToServer.size() == 28);
static_assert(kSessionKeyInfoPrefix.size() + kControlServerToClient.size() == 28);
static_assert(kSessionKeyInfoPrefix.size() + kMediaClientToServer.size() == 26);
static_assert(kSessionKeyInfoPrefix.size() + kMediaServerToClient.size() == 26);
static_assert(kControlClientToServer != kControlServerToClient && kMediaClientToServer != kMediaServerToClient);

// Each end seals this as its first sealed frame; the peer compares what it opens with it.
inline constexpr std::string_view kKeyConfirmationPlaintext = "Ombrel-control-confirm-5";
static_assert(kKeyConfirmationPlaintext.size() == 24);

} // namespace ombrel::cryptoLabels
