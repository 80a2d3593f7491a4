#pragma once

#include "Velvane/platform/Clipboard.hpp"
#include "Velvane/system/Announcer.hpp"

#include "Ombrel/runtime/Queue.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velvane {

// The away-from-home guide's model: this host's overlay-network address, looked up while the guide
// is open, and its copy to the clipboard with a "Copied" state that lasts a moment. Confined to
// the main queue; made per opening of the guide and released with it.
class AwayFromHomeViewModel : public std::enable_shared_from_this<AwayFromHomeViewModel> {
public:
    using AddressLookup = std::function<std::vector<std::string>()>;

    static constexpr ombrel::Duration refreshInterval = std::chrono::seconds(3);
    static constexpr ombrel::Duration copiedDuration = std::chrono::seconds(2);

    struct Collaborators {
        ombrel::QueuePtr mainQueue;
        // The overlay addresses, sorted as text; the first one is shown.
        AddressLookup lookUpAddresses;
        std::shared_ptr<Clipboard> clipboard;
        Announcer announcer{nullptr};
    };

    // Looks the address up once, so the guide shows it before its first refresh.
    static std::shared_ptr<AwayFromHomeViewModel> make(Collaborators collaborators);
    ~AwayFromHomeViewModel();

    const std::optional<std::string>& tailscaleAddress() const { return tailscaleAddress_; }
    bool didCopyAddress() const { return didCopyAddress_; }

    // Called on the main queue whenever the address or the copied state changes.
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    // While the guide is shown: a refresh now, then one every refreshInterval after the last.
    void startRefreshing();
    void stopRefreshing();
    bool isRefreshing() const { return refreshTimer_.isValid(); }

    // One lookup; a different first address (none included) replaces the shown one and ends the
    // copied state. The same address changes nothing.
    void refresh();
    // Puts the address on the clipboard and announces it; nothing at all without an address.
    void copyAddress();

    struct Private;
    AwayFromHomeViewModel(Collaborators collaborators, Private);

private:
    void scheduleRefresh(std::uint64_t generation);
    void setDidCopyAddress(bool value);
    void changed();

    Collaborators c_;
    std::optional<std::string> tailscaleAddress_;
    bool didCopyAddress_ = false;
    ombrel::Timer refreshTimer_;
    std::uint64_t refreshGeneration_ = 0;
    ombrel::Timer copiedReset_;
    std::function<void()> onChange_;
};

} // namespace velvane
