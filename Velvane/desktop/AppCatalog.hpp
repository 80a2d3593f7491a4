#pragma once

#include "Ombrel/runtime/Queue.hpp"
#include "Velvane/platform/DesktopApplications.hpp"
#include "Velvane/platform/IconRenderer.hpp"
#include "Velvane/services/AppCataloging.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velvane {

// The installed applications, from the desktop entries of the XDG data folders: identified by
// their desktop file id (the first folder that has an id wins), entries that are hidden, not for
// display or the host's own left out, sorted by name as a file browser would, each with a PNG
// icon of 128 pixels, else 64, within the size a list entry may carry.
//
// Scans and draws on its own queue "Velvane.AppCatalog"; completions come on the main queue. An
// icon is drawn again only when its entry, or the icon file it found, changed.
class AppCatalog final : public AppCataloging {
public:
    using Folders = std::function<std::vector<std::filesystem::path>()>;

    // `ownDesktopID` is the host's own desktop file id ("org.quorin.Velvane.desktop"), never listed.
    // `folders` gives the data folders at each scan (dataFolders by default).
    AppCatalog(ombrel::QueueFactory& queues, ombrel::QueuePtr mainQueue, std::shared_ptr<DesktopApplications> apps,
               std::shared_ptr<IconRenderer> icons, std::string ownDesktopID, Folders folders = dataFolders);
    ~AppCatalog() override;

    void load(std::function<void(std::vector<Entry>)> completion) override;
    // Launches only what this catalogue listed: the entry's launch target is looked up among the
    // desktop files its scans found, never taken as a path. `completion` runs on the catalogue's
    // queue.
    void launch(const Entry& entry, std::function<void(std::string error)> completion) override;

    // $XDG_DATA_HOME (else ~/.local/share), then $XDG_DATA_DIRS (else /usr/local/share and
    // /usr/share); relative entries are ignored, as the XDG rules say.
    static std::vector<std::filesystem::path> dataFolders();

    // The desktop file id of `file` below a data folder's "applications": its path there with
    // "/" replaced by "-".
    static std::string desktopID(const std::filesystem::path& relativePath);

    static constexpr const char* queueLabel = "Velvane.AppCatalog";

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

} // namespace velvane
