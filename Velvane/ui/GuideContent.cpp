/*
 * Turns the remote access status, the build's settings and the overlay address into plain values
 * for the widgets to show. The functions are static and keep no state, so the same input gives the
 * same content. Both places that name a web site go through hostName, and an empty result there
 * selects wording without a site or drops the link altogether.
 */
#include "Velvane/ui/GuideContent.hpp"

#include "Velvane/remote/RemoteAccessStatusLine.hpp"
#include "Velvane/system/SystemLinks.hpp"
#include "Velvane/ui/GuideTexts.hpp"

namespace velvane {

GuideContent::StatusLine GuideContent::statusLine(RemoteAccessStatus status) {
    const auto line = RemoteAccessStatusLine::of(status);
    // Every icon other than the globe is shown as the cloud warning.
    const auto symbol = line.icon == RemoteAccessStatusLine::Icon::globe ? GuideSymbol::globe : GuideSymbol::cloudWarning;
    return {symbol, line.green, line.caption};
}

std::vector<GuideContent::Step> GuideContent::rendezvousSteps() {
    return {
        {1, texts::rendezvousStep1Title, std::string(texts::rendezvousStep1Detail)},
        {2, texts::rendezvousStep2Title, std::string(texts::rendezvousStep2Detail)},
        {3, texts::rendezvousStep3Title, std::string(texts::rendezvousStep3Detail)},
        {4, texts::rendezvousStep4Title, std::string(texts::rendezvousStep4Detail)},
        {5, texts::connectStepTitle, std::string(texts::rendezvousStep5Detail)},
    };
}

std::vector<GuideContent::Step> GuideContent::overlaySteps(const GuideSettings& settings) {
    const std::string site = hostName(settings.overlayDownloadURL);
    // Without a host name the alternative sentence is used, since filling the normal one would
    // leave a gap where the site belongs.
    return {
        {1, texts::overlayStep1Title,
         site.empty() ? std::string(texts::overlayStep1DetailNoSite) : texts::fill(texts::overlayStep1Detail, {site})},
        {2, texts::overlayStep2Title, std::string(texts::overlayStep2Detail)},
        {3, texts::overlayStep3Title, std::string(texts::overlayStep3Detail)},
        {4, texts::overlayStep4Title, std::string(texts::overlayStep4Detail)},
        {5, texts::connectStepTitle, std::string(texts::overlayStep5Detail)},
    };
}

GuideContent::AddressBox GuideContent::addressBox(const std::optional<std::string>& address) {
    if (!address) return {std::nullopt, GuideSymbol::infoCircle, texts::overlayNotRunning};
    return {texts::fill(texts::overlayAddress, {*address}), GuideSymbol::checkmarkCircle,
            texts::overlayAddressInPairingCode};
}

GuideContent::CopyButton GuideContent::copyButton(bool didCopyAddress) {
    // The accessible name changes along with the title, so the confirmation is also there for a
    // screen reader.
    if (didCopyAddress) return {texts::copied, texts::copied};
    return {texts::copy, texts::copyOverlayAddressLabel};
}

std::optional<GuideContent::Link> GuideContent::fullGuideLink(const GuideSettings& settings,
                                                              const std::vector<std::string>& preferredLanguages) {
    const std::string domain = hostName(settings.webOrigin);
    if (domain.empty()) return std::nullopt;
    return Link{std::string(texts::fullGuideOn) + " " + domain,
                SystemLinks::setupGuideURL(settings.webOrigin, preferredLanguages)};
}

std::string GuideContent::hostName(std::string_view url) {
    if (auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
    // The path, query and fragment go first, because they may contain "@" or ":" themselves:
    // "site.example/a@b" would otherwise end up as "b".
    url = url.substr(0, url.find_first_of("/?#"));
    if (auto user = url.rfind('@'); user != std::string_view::npos) url.remove_prefix(user + 1);
    // An IPv6 host contains colons, so it is cut at its bracket and not at the port's colon:
    // "[::1]:80" gives "[::1]". With no closing bracket, find returns npos, adding 1 wraps to 0
    // and the result is empty.
    if (!url.empty() && url.front() == '[') return std::string(url.substr(0, url.find(']') + 1));
    return std::string(url.substr(0, url.find(':')));
}

} // namespace velvane
