/*
 * Holds the visible wording of the setup and pairing windows as compile-time constants, with no
 * logic of its own. Each is an inline constexpr view of a string literal, so including the header
 * in several sources still gives one object per name, and the views stay valid for the whole run.
 * Some texts carry placeholders or Markdown-style asterisks, which are stored unprocessed; the
 * code that shows them has to fill or interpret them first.
 */
#pragma once

#include "Velvane/system/TextFill.hpp"

#include <string_view>

namespace velvane::texts {

// Every text of the setup window and the pairing window, in one place: the model, the widgets and
// the tests read these. Placeholders are filled with fill() (Velvane/system/TextFill.hpp).

inline constexpr std::string_view setUpWindowTitle = "Set Up Quorin";

// Headings of the five pages.
inline constexpr std::string_view welcomeTitle = "Welcome to Quorin";
// The apostrophe is the typographic one, which takes three bytes in UTF-8, so a byte count of this
// text exceeds the number of characters shown.
inline constexpr std::string_view screenRecordingTitle = "Share This Mac’s Screen";
inline constexpr std::string_view accessibilityTitle = "Control This Mac";
inline constexpr std::string_view pairingTitle = "Pair Your iPhone";
inline constexpr std::string_view doneTitle = "You’re All Set";
inline constexpr std::string_view almostThere = "Almost There";

// The controls.
inline constexpr std::string_view finish = "Finish";
// The plain word is a C++ keyword, so this constant cannot simply be named after its text as skip
// and back are.
inline constexpr std::string_view continueTitle = "Continue";
inline constexpr std::string_view skip = "Skip";
inline constexpr std::string_view later = "Later";
inline constexpr std::string_view back = "Back";
// Takes two integers, the current step and then the total: 2 and 5 give "Step 2 of 5". Nothing in
// the text names them, so their order matters.
inline constexpr std::string_view stepOf = "Step %lld of %lld";

// Announcements.
inline constexpr std::string_view stepAnnouncement = "Step %lld of %lld: %@";
// A full phrase of its own: joining screenRecordingRow and allowed would give "Screen Recording
// Allowed", with a capital in mid-sentence.
inline constexpr std::string_view screenRecordingAllowed = "Screen Recording allowed";
inline constexpr std::string_view accessibilityAllowed = "Accessibility allowed";
// %@ stands for a text where %lld stands for an integer, so the argument is a name: "Kitchen
// iPhone" gives "Paired with Kitchen iPhone".
inline constexpr std::string_view pairedWith = "Paired with %@";

// The welcome page.
inline constexpr std::string_view welcomeBody =
    "Control this Mac from your iPhone: see its screen, move the pointer, type and hear its sound. At home, "
    "nothing leaves your network.";
inline constexpr std::string_view noAccount = "No account";
inline constexpr std::string_view endToEndEncrypted = "End-to-end encrypted";
inline constexpr std::string_view noDataCollected = "No data collected";

// The permission pages.
inline constexpr std::string_view screenRecordingReason =
    "Quorin needs Screen Recording to show this Mac’s screen and play its sound on your iPhone. The picture goes "
    "only to your paired iPhone and is never saved.";
inline constexpr std::string_view accessibilityReason =
    "Quorin needs Accessibility to move the pointer, click, scroll and type when you do it on your iPhone. It never "
    "acts on its own.";
inline constexpr std::string_view allowScreenRecording = "Allow Screen Recording…";
inline constexpr std::string_view allowAccessibility = "Allow Accessibility…";
inline constexpr std::string_view restartHint =
    "Turned it on already? macOS may need Quorin to reopen before it can use it.";
inline constexpr std::string_view quitAndReopen = "Quit & Reopen Quorin";
inline constexpr std::string_view relaunchFailed =
    "Quorin couldn’t reopen itself. Quit it from the menu bar, then open it again.";
// What this desktop needs where another system would open its privacy settings: there is no such
// page here, the permissions are what the X server allows this program.
inline constexpr std::string_view screenRecordingNeedsX11 =
    "This desktop has no Screen Recording setting: Quorin can show the screen only in an X11 session that lets "
    "it read the display. Log in to an X11 session, then open Quorin again.";
// Names two conditions because an X11 session alone is not enough: the synthetic pointer and key
// events need XTest, an extension that a server may lack.
inline constexpr std::string_view accessibilityNeedsX11 =
    "This desktop has no Accessibility setting: Quorin can move the pointer and type only in an X11 session "
    "with the XTest extension. Log in to an X11 session, then open Quorin again.";

// The pairing page.
inline constexpr std::string_view pairingBody = "Get Quorin on your iPhone, tap **Add Mac** and scan this code.";
inline constexpr std::string_view getQuorinForIPhone = "Get Quorin for iPhone";
// The 10 minutes are literal text, not a placeholder, so this sentence has to be edited by hand
// whenever the lifetime of the code changes.
inline constexpr std::string_view codeExpiryNote =
    "The code works once and expires in 10 minutes or when you close this window.";

// The done page.
inline constexpr std::string_view screenRecordingRow = "Screen Recording";
inline constexpr std::string_view accessibilityRow = "Accessibility";
inline constexpr std::string_view iPhoneRow = "iPhone";
inline constexpr std::string_view allowed = "Allowed";
inline constexpr std::string_view notAllowedYet = "Not allowed yet";
inline constexpr std::string_view notPairedYet = "Not paired yet";
inline constexpr std::string_view menuBarHint =
    "Quorin lives in the menu bar: click its iPhone icon at the top of the screen to pair another iPhone, check "
    "permissions or quit.";
inline constexpr std::string_view connectAwayFromHomeLink = "Connect away from home…";
// The conjunction of a list of names ("A, B and C").
inline constexpr std::string_view listAnd = " and ";

// The pairing code and its link.
inline constexpr std::string_view pairingQRCode = "Pairing QR code";
inline constexpr std::string_view pairingQRCodeHint = "Scan it with Quorin on your iPhone.";
inline constexpr std::string_view creatingPairingCode = "Creating the pairing code";
inline constexpr std::string_view pairingCodeFailed = "The pairing code couldn’t be made.";
inline constexpr std::string_view copyPairingLink = "Copy Pairing Link";
inline constexpr std::string_view copied = "Copied";
inline constexpr std::string_view copyPairingLinkHint = "For pairing without a camera: open the link on the iPhone.";

// The pairing window.
inline constexpr std::string_view pairIPhoneWindowTitle = "Pair iPhone";
inline constexpr std::string_view pairAnIPhone = "Pair an iPhone";
// Has the same asterisks around Add Mac as pairingBody; shown as plain text they would appear
// literally. The button's name is written out in both, so renaming it means changing both.
inline constexpr std::string_view pairingInstruction = "On your iPhone, open Quorin, tap **Add Mac**, and scan this code.";

} // namespace velvane::texts
