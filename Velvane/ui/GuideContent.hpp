#pragma once

#include "Velvane/ui/RemoteAccessStatusModel.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velvane {

// Settings of the build (empty unless the build names them): the product's web site, for the link
// to the full setup guide, and the overlay network's download page, for its download button. An
// empty setting hides what would lead there.
struct GuideSettings {
    std::string webOrigin;          // scheme and host, e.g. "https://site.example"
    std::string overlayDownloadURL; // the vendor's download page for this platform
};

// The symbols the guide draws.
enum class GuideSymbol { globe, cloudWarning, checkmarkCircle, infoCircle, warningTriangle, arrowUpRightSquare };

// What the away-from-home guide shows for a given state, decided without widgets: the widgets
// only lay these out.
class GuideContent {
public:
    struct Step {
        int number = 0;
        std::string_view title;
        std::string detail;
        bool operator==(const Step&) const = default;
    };

    struct StatusLine {
        GuideSymbol symbol = GuideSymbol::globe;
        bool green = false; // else the secondary colour
        std::string_view caption;
        bool operator==(const StatusLine&) const = default;
    };

    struct AddressBox {
        // The address line's text, when there is an address (and with it the copy button).
        std::optional<std::string> addressLine;
        GuideSymbol noteSymbol = GuideSymbol::infoCircle;
        std::string_view note;
        bool operator==(const AddressBox&) const = default;
    };

    struct CopyButton {
        std::string_view title;
        std::string_view accessibleName;
        bool operator==(const CopyButton&) const = default;
    };

    struct Link {
        std::string title;
        std::string url;
        bool operator==(const Link&) const = default;
    };

    static StatusLine statusLine(RemoteAccessStatus status);
    // Only a refused sign-in offers the rendezvous settings under the status line.
    static bool offersRendezvousSettings(RemoteAccessStatus status) {
        return status == RemoteAccessStatus::signInToICloud;
    }

    static std::vector<Step> rendezvousSteps();
    static std::vector<Step> overlaySteps(const GuideSettings& settings);
    // The download button shows only when the build names a download page.
    static bool offersOverlayDownload(const GuideSettings& settings) { return !settings.overlayDownloadURL.empty(); }
    static AddressBox addressBox(const std::optional<std::string>& address);
    static CopyButton copyButton(bool didCopyAddress);
    // The link to the full setup guide; none when the build names no web site.
    static std::optional<Link> fullGuideLink(const GuideSettings& settings,
                                             const std::vector<std::string>& preferredLanguages);

    // The host name in an address ("https://user@site.example:8443/x" gives "site.example");
    // empty when there is none.
    static std::string hostName(std::string_view url);
};

} // namespace velvane
