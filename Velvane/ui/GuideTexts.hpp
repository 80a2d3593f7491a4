#pragma once

#include "Velvane/setup/SetupTexts.hpp"
#include "Velvane/ui/MenuTexts.hpp"

#include <string>
#include <string_view>

namespace velvane::texts {

// Every text the away-from-home guide shows, in one place beside the menu's: the widgets and the
// tests read these. The two options' names are names, shown as they are.

inline constexpr std::string_view guideTitle = "Connect Away From Home";
inline constexpr std::string_view guideIntroduction =
    "At home, nothing is needed: on the same Wi-Fi, your iPhone finds this Mac by itself. Away from home, there "
    "are two ways. Use one, or both: Quorin tries every way and keeps the first that answers.";
// Followed by a blank and the domain name of the product's web site.
inline constexpr std::string_view fullGuideOn = "Full guide on";
// "%lld" is the step's number.
inline constexpr std::string_view stepNumberLabel = "Step %lld";

// The rendezvous option.
inline constexpr std::string_view rendezvousName = "iCloud";
inline constexpr std::string_view rendezvousTag = "Automatic, recommended";
inline constexpr std::string_view rendezvousSummary =
    "Nothing to install. This Mac and your iPhone find each other through your own private iCloud database, then "
    "connect directly, end-to-end encrypted.";
inline constexpr std::string_view rendezvousStep1Title = "Same Apple Account";
// Points at where this host keeps its rendezvous account: the database's libpq service entry.
inline constexpr std::string_view rendezvousStep1Detail =
    "Use the same rendezvous database account on this Mac and on your iPhone: the libpq service entry "
    "“rendezvous” (in pg_service.conf, or the file PGSERVICEFILE names).";
inline constexpr std::string_view rendezvousStep2Title = "Pair once at home";
inline constexpr std::string_view rendezvousStep2Detail =
    "Pair your iPhone with this Mac on the same Wi-Fi, with the QR code or the pairing link.";
inline constexpr std::string_view rendezvousStep3Title = "Check this Mac";
inline constexpr std::string_view rendezvousStep3Detail =
    "The Quorin menu shows “Away from home: ready (iCloud)”. Right now:";
inline constexpr std::string_view rendezvousStep4Title = "Keep this Mac awake";
inline constexpr std::string_view rendezvousStep4Detail =
    "Leave Quorin running and don’t let this Mac sleep: a sleeping Mac can’t answer.";
// Step 5's title is shared by both options.
inline constexpr std::string_view connectStepTitle = "Connect";
inline constexpr std::string_view rendezvousStep5Detail =
    "Away from home, open Quorin on your iPhone and tap this Mac, on cellular or any Wi-Fi.";
inline constexpr std::string_view rendezvousNote =
    "Doesn’t work? Some networks block direct connections (some mobile carriers, corporate or school Wi-Fi, some "
    "hotels). Use Tailscale there.";
// Opens the rendezvous database's service file, where this host's account is kept.
inline constexpr std::string_view openRendezvousSettings = "Open Rendezvous Database Settings…";

// The overlay-network option.
inline constexpr std::string_view overlayName = "Tailscale";
inline constexpr std::string_view overlayTag = "Works on every network";
inline constexpr std::string_view overlaySummary =
    "Tailscale is a free app that puts your devices on a private network of their own, and relays the connection "
    "when a direct one isn’t possible.";
inline constexpr std::string_view overlayStep1Title = "Install Tailscale on this Mac";
// "%@" is the host name of the vendor's web site.
inline constexpr std::string_view overlayStep1Detail = "Download Tailscale from %@ and sign in (tailscale up).";
// When no download page is configured for this build.
inline constexpr std::string_view overlayStep1DetailNoSite =
    "Download Tailscale from its vendor’s website and sign in (tailscale up).";
inline constexpr std::string_view overlayStep2Title = "Install Tailscale on your iPhone";
inline constexpr std::string_view overlayStep2Detail =
    "Get it from the App Store and sign in with the same account. Allow the VPN configuration and keep Tailscale on.";
inline constexpr std::string_view overlayStep3Title = "Copy this Mac’s Tailscale address";
// Points at the overlay network's own command, which lists the host's addresses.
inline constexpr std::string_view overlayStep3Detail =
    "Run tailscale ip on this Mac: the address that starts with 100. (or its MagicDNS name).";
inline constexpr std::string_view overlayStep4Title = "Add it in Quorin on your iPhone";
inline constexpr std::string_view overlayStep4Detail =
    "In Your Macs, swipe left on this Mac (or touch and hold it), choose Add Address…, paste the address and tap Add "
    "Address.";
inline constexpr std::string_view overlayStep5Detail = "With Tailscale on, tap this Mac in Quorin from anywhere.";
inline constexpr std::string_view getOverlayApp = "Get Tailscale for Mac";
inline constexpr std::string_view overlayAddress = "This Mac’s Tailscale address: %@";
inline constexpr std::string_view overlayAddressInPairingCode =
    "If your iPhone was paired while Tailscale was on, this address is already in the pairing code: you can skip "
    "steps 3 and 4.";
inline constexpr std::string_view overlayNotRunning =
    "Tailscale isn’t running on this Mac. Once it’s on, its address shows here.";
inline constexpr std::string_view copy = "Copy";
inline constexpr std::string_view copyOverlayAddressLabel = "Copy Tailscale Address";

} // namespace velvane::texts
