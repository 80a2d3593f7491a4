/*
 * Checks the values behind the guide's texts: status lines, numbered steps, links, the address box
 * and the copy button. Each comes from a call on GuideContent that gets its input as arguments,
 * and is compared with literals, so a changed wording, symbol or flag fails here. GuideSettings
 * carries the two addresses a build may name, and they decide the download offer, the first
 * overlay step and the full-guide link. The tests share no state and need no order.
 */
#include "Velvane/ui/GuideContent.hpp"
#include "Velvane/ui/GuideTexts.hpp"

#include <gtest/gtest.h>

// What the guide shows for each state, decided without widgets.

namespace velvane {
namespace {

using Status = RemoteAccessStatus;
using Symbol = GuideSymbol;

TEST(GuideContent, EachRendezvousStatusHasItsSymbolCaptionAndOnlyARefusedSignInOffersTheSettings) {
    const struct {
        Status status;
        Symbol symbol;
        bool green;
        const char* caption;
        bool settings;
    } cases[] = {
        {Status::starting, Symbol::globe, false, "Away from home: starting…", false},
        {Status::ready, Symbol::globe, true, "Away from home: ready (iCloud)", false},
        {Status::noPublicAddress, Symbol::cloudWarning, false, "Away from home: couldn't find this Mac's public address",
         false},
        {Status::signInToICloud, Symbol::cloudWarning, false,
         "Away from home: sign in to the rendezvous database on this Mac", true},
        {Status::unavailableInThisBuild, Symbol::cloudWarning, false, "Away from home: unavailable in this build", false},
        {Status::error, Symbol::cloudWarning, false, "Away from home: iCloud isn't responding", false},
    };
    for (const auto& c : cases) {
        const auto line = GuideContent::statusLine(c.status);
        // The whole StatusLine is compared at once, so symbol, colour flag and caption must all
        // match. The caption streamed after it names the row that failed, since the loop gives no
        // other hint.
        EXPECT_EQ(line, (GuideContent::StatusLine{c.symbol, c.green, c.caption})) << c.caption;
        EXPECT_EQ(GuideContent::offersRendezvousSettings(c.status), c.settings) << c.caption;
    }
    // Step 3 quotes the ready line so the user can compare it with the live one under it.
    EXPECT_NE(texts::rendezvousStep3Detail.find("“" + std::string(GuideContent::statusLine(Status::ready).caption) + "”"),
              std::string_view::npos);
}

TEST(GuideContent, BothOptionsHaveFiveNumberedStepsSharingTheLastTitle) {
    const auto rendezvous = GuideContent::rendezvousSteps();
    const auto overlay = GuideContent::overlaySteps({});
    // These must be ASSERTs: the loop and the checks below index both lists up to 4, which would
    // run past the end of a shorter one.
    ASSERT_EQ(rendezvous.size(), 5u);
    ASSERT_EQ(overlay.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        // Numbers shown to the user start at 1 while the lists are indexed from 0, so index 4
        // carries number 5.
        EXPECT_EQ(rendezvous[i].number, i + 1);
        EXPECT_EQ(overlay[i].number, i + 1);
    }
    EXPECT_EQ(rendezvous[0].title, "Same Apple Account");
    EXPECT_EQ(rendezvous[2].detail, "The Quorin menu shows “Away from home: ready (iCloud)”. Right now:");
    EXPECT_EQ(rendezvous[4].title, "Connect");
    EXPECT_EQ(overlay[4].title, rendezvous[4].title);
    EXPECT_EQ(overlay[2].title, "Copy this Mac’s Tailscale address");
}

TEST(GuideContent, TheDownloadPageAndTheWebSiteAreShownOnlyWhenTheBuildNamesThem) {
    GuideSettings none;
    EXPECT_FALSE(GuideContent::offersOverlayDownload(none));
    EXPECT_EQ(GuideContent::overlaySteps(none)[0].detail,
              "Download Tailscale from its vendor’s website and sign in (tailscale up).");
    EXPECT_EQ(GuideContent::fullGuideLink(none, {"en"}), std::nullopt);

    // The first member is the web site, the second the download page. Only the host of the latter
    // reaches the step's text: "/download/linux" is dropped and "vendor.example" stays.
    GuideSettings named{"https://site.example", "https://vendor.example/download/linux"};
    EXPECT_TRUE(GuideContent::offersOverlayDownload(named));
    EXPECT_EQ(GuideContent::overlaySteps(named)[0].detail, "Download Tailscale from vendor.example and sign in (tailscale up).");
    EXPECT_EQ(GuideContent::fullGuideLink(named, {"en"}),
              (GuideContent::Link{"Full guide on site.example", "https://site.example/setup.html#remote"}));
    // Turkish adds a "tr" folder before the page name, while English above uses the site's root.
    EXPECT_EQ(GuideContent::fullGuideLink(named, {"tr"})->url, "https://site.example/tr/setup.html#remote");
}

TEST(GuideContent, HostNameOfAnAddress) {
    // The third row has every part that must be cut off: scheme, user, port, path and query. In
    // the fourth, the colons inside the brackets belong to the address, and just the one after "]"
    // starts a port.
    const std::pair<const char*, const char*> cases[] = {
        {"https://site.example", "site.example"},
        {"https://site.example/", "site.example"},
        {"https://user@site.example:8443/x?y#z", "site.example"},
        {"https://[2001:db8::1]:8443/x", "[2001:db8::1]"},
        {"site.example/path", "site.example"},
        {"", ""},
        {"https://", ""},
    };
    for (const auto& [url, host] : cases) EXPECT_EQ(GuideContent::hostName(url), host) << url;
}

TEST(GuideContent, AddressBoxAndCopyButtonFollowTheModel) {
    EXPECT_EQ(GuideContent::addressBox(std::nullopt),
              (GuideContent::AddressBox{std::nullopt, Symbol::infoCircle,
                                        "Tailscale isn’t running on this Mac. Once it’s on, its address shows here."}));
    const auto box = GuideContent::addressBox("100.101.102.103");
    EXPECT_EQ(box.addressLine, "This Mac’s Tailscale address: 100.101.102.103");
    EXPECT_EQ(box.noteSymbol, Symbol::checkmarkCircle);
    // The two texts differ until the copy is made; afterwards both read "Copied".
    EXPECT_EQ(GuideContent::copyButton(false), (GuideContent::CopyButton{"Copy", "Copy Tailscale Address"}));
    EXPECT_EQ(GuideContent::copyButton(true), (GuideContent::CopyButton{"Copied", "Copied"}));
}

} // namespace
} // namespace velvane
