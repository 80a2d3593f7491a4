/*
 * Holds the wording as compile-time constants, some of them templates that MenuPanel and MenuState
 * fill at run time. Changing the number or order of placeholders in a template means changing the
 * arguments at its fill() call too.
 */
#pragma once

#include "Velvane/system/TextFill.hpp"

#include <string>
#include <string_view>

namespace velvane::texts {

// Every text the tray icon and its panel show, in one place: the widgets and the tests read these.
// "%@" marks a placeholder; fill() (Velvane/system/TextFill.hpp) replaces them in order.
inline constexpr std::string_view productName = "Quorin";
inline constexpr std::string_view iconLabel = "Quorin";
inline constexpr std::string_view iconLabelConnected = "Quorin, iPhone connected";

// Takes the name first and the port second: Studio and 7000 give Visible as “Studio” (port 7000).
inline constexpr std::string_view visibleAs = "Visible as “%@” (port %@)";
inline constexpr std::string_view notVisible = "Not visible: %@";
inline constexpr std::string_view starting = "Starting…";
inline constexpr std::string_view stopped = "Stopped";
// Used as the accessible name of the status text, not as visible text.
inline constexpr std::string_view statusLabel = "Status: %@";
inline constexpr std::string_view tryAgain = "Try Again";
inline constexpr std::string_view tryAgainHint = "Starts advertising this Mac on the network again.";
inline constexpr std::string_view connectAwayFromHome = "Connect Away From Home…";
inline constexpr std::string_view permissionsNeeded = "Permissions Needed";
// Names both permissions because the section appears when either one is missing.
inline constexpr std::string_view permissionsText =
    "Your iPhone can't see or control this Mac until you allow Screen Recording and Accessibility.";
inline constexpr std::string_view setUp = "Set Up…";

inline constexpr std::string_view iPhones = "iPhones";
inline constexpr std::string_view pairIPhone = "Pair iPhone…";
inline constexpr std::string_view noIPhonePaired =
    "No iPhone paired yet. Click Pair iPhone… and scan the code with Quorin on your iPhone.";
inline constexpr std::string_view notConnected = "Not connected";
inline constexpr std::string_view viewingYourScreen = "Viewing your screen";
inline constexpr std::string_view connected = "Connected";
// Receives the complete phrase from relativeAgo(), such as “3 seconds ago”, so the word “ago” must
// not be repeated here.
inline constexpr std::string_view lastSeen = "Last seen %@";
inline constexpr std::string_view disconnect = "Disconnect";
// Each connected row has a button titled just “Disconnect”; this accessible name adds the phone's
// name to tell them apart. forgetLabel does the same for the other rows.
inline constexpr std::string_view disconnectLabel = "Disconnect %@";
inline constexpr std::string_view forget = "Forget";
inline constexpr std::string_view forgetLabel = "Forget %@";
inline constexpr std::string_view largerText = "Larger Text While Connected";
inline constexpr std::string_view largerTextCaption =
    "Makes text readable on your iPhone while it shows this Mac's screen. The resolution switches back when it "
    "disconnects.";
inline constexpr std::string_view checkForUpdates = "Check for Updates…";
// Replaces checkForUpdates on the same button while an update is pending.
inline constexpr std::string_view updateAvailable = "Update Available…";
inline constexpr std::string_view quit = "Quit Quorin";

inline constexpr std::string_view openAtLogin = "Open at Login";
inline constexpr std::string_view openAtLoginCaption =
    "Starts Quorin when you turn on or log in to this Mac, so your iPhone can always reach it.";
// Takes the place of openAtLoginCaption while the login item awaits approval.
inline constexpr std::string_view loginNeedsApproval = "Allow Quorin in System Settings → General → Login Items.";
inline constexpr std::string_view openLoginItems = "Open Login Items…";

} // namespace velvane::texts
