#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velvane {

// The package manager or update service that actually finds and installs updates.
class UpdateDriver {
public:
    virtual ~UpdateDriver() = default;
    virtual void start() = 0;
    virtual bool canCheckForUpdates() const = 0;
    // Called with each change of canCheckForUpdates, on the main queue.
    virtual void setCanCheckObserver(std::function<void()> observer) = 0;
    virtual void checkForUpdates() = 0;
};

// The update entry of the menu: exists only when an update source is configured, mirrors whether a
// check may start, and remembers an update that a scheduled check found until the user attends to it.
class Updater {
public:
    struct Settings {
        std::string feedAddress;
        std::string publicKey;
    };

    // A missing driver, or settings that are not configured, leave the wrapper disabled for the run.
    Updater(const Settings& settings, std::unique_ptr<UpdateDriver> driver);

    static bool isConfigured(const Settings& settings);

    bool isEnabled() const { return isEnabled_; }
    bool canCheckForUpdates() const { return canCheckForUpdates_; }
    bool hasPendingUpdate() const { return hasPendingUpdate_; }
    UpdateDriver* controller() const { return driver_.get(); }

    // From the driver's user interface.
    void willShowUpdate(bool userInitiated);
    void didReceiveAttention();
    void willFinishSession();

    void setObserver(std::function<void()> observer) { observer_ = std::move(observer); }

private:
    void changed() {
        if (observer_) observer_();
    }

    std::unique_ptr<UpdateDriver> driver_;
    bool isEnabled_ = false;
    bool canCheckForUpdates_ = false;
    bool hasPendingUpdate_ = false;
    std::function<void()> observer_;
};

} // namespace velvane
