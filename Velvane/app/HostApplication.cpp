#include "Velvane/app/HostApplication.hpp"
#include "Velvane/app/RemoteAccessAssembly.hpp"

#include "Velvane/capture/CaptureStreamerFactory.hpp"
#include "Velvane/capture/DesktopAudioStreamerFactory.hpp"
#include "Velvane/desktop/AppCatalog.hpp"
#include "Velvane/desktop/ClipboardMonitor.hpp"
#include "Velvane/desktop/DisplayScaler.hpp"
#include "Velvane/input/InputInjector.hpp"
#include "Velvane/platform/linux/CairoIconRenderer.hpp"
#include "Velvane/platform/linux/GioDesktopApplications.hpp"
#include "Velvane/platform/linux/LibavHEVCEncoder.hpp"
#include "Velvane/platform/linux/LinuxPowerManagement.hpp"
#include "Velvane/platform/linux/PulseAudioCapture.hpp"
#include "Velvane/platform/linux/RandRDisplayModes.hpp"
#include "Velvane/platform/linux/SecretStores.hpp"
#include "Velvane/platform/linux/UserFolders.hpp"
#include "Velvane/platform/linux/XTestInput.hpp"
#include "Velvane/platform/linux/XcbDisplayList.hpp"
#include "Velvane/platform/linux/XcbPermissionProbe.hpp"
#include "Velvane/platform/linux/XcbScreenCaptureSource.hpp"
#include "Velvane/server/SocketServerNetwork.hpp"
#include "Velvane/services/UnavailableServices.hpp"
#include "Velvane/system/DisplayLayout.hpp"
#include "Velvane/system/NetworkAddresses.hpp"
#include "Velvane/trust/MacIdentity.hpp"

#include "Ombrel/control/DeviceIdentity.hpp"
#include "Ombrel/runtime/Logger.hpp"

#include <unistd.h>

#include <climits>
#include <mutex>

namespace velvane {
namespace {

std::optional<std::string> hostName() {
    char name[HOST_NAME_MAX + 1] = {};
    // The buffer is zeroed and its last byte withheld from the call, so the name is terminated in
    // any case. A failure or an empty name yields no value.
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::nullopt;
    return std::string(name);
}

// Finding a working encoder opens each candidate with a test picture: that waits for the first
// stream instead of every start of the host. Streams start on several queues, hence the once-flag.
class FirstUseEncoderFactory final : public VideoEncoderFactory {
public:
    std::unique_ptr<VideoEncoder> make(const VideoEncoderSettings& settings) override {
        // Concurrent first calls wait here for one probe. A probe that returns null is remembered,
        // so later calls throw below without probing again; a probe that throws leaves the flag
        // unset, and the next call retries.
        std::call_once(probed_, [this] { encoders_ = LibavHEVCEncoderFactory::probe(); });
        if (!encoders_) throw VideoEncoderError(-1, "no HEVC encoder works on this machine");
        return encoders_->make(settings);
    }

private:
    std::once_flag probed_;
    std::shared_ptr<LibavHEVCEncoderFactory> encoders_;
};

} // namespace

HostApplication::HostApplication(ombrel::ThreadPool& pool, ombrel::ThreadPool& slowPool, ombrel::QueuePtr mainQueue,
                                 DesktopClipboard clipboard)
    : pool_(pool),
      slowPool_(slowPool),
      // This build has no update source configured: the update entry stays absent.
      updater_(std::make_unique<Updater>(Updater::Settings{}, nullptr)),
      mainQueue_(std::move(mainQueue)),
      instanceLock_(InstanceLock::defaultPath()),
      clipboard_(std::move(clipboard)) {
    ombrel::Logger log(std::string(ombrel::Logger::applicationName), "App");
    // Not holding the lock doesn't stop this host from starting; it only withholds the staging
    // cleanup, as the flag set near the end of this constructor shows.
    if (!instanceLock_.held()) log.info("Another host runs for this user; partial files are left alone");
    defaults_ = ombrel::UserDefaults::open(defaultsDomain, UserFolders::configuration());
    secrets_ = SecretStores::make(std::string(MacIdentity::defaultService));

    // Holds either the key or the text of the error that prevented loading it. The server receives
    // whichever it is, so a failed load doesn't abort construction.
    std::variant<ombrel::StaticIdentity, std::string> identity = std::string();
    ombrel::Bytes macKey(ombrel::StaticIdentity::keySize, 0);
    try {
        auto key = MacIdentity::loadOrCreate(*secrets_);
        // The public half is copied before key is moved into identity on the next line; the trust
        // store needs it separately.
        macKey.assign(key.publicKey().begin(), key.publicKey().end());
        identity = std::move(key);
    } catch (const std::exception& e) {
        log.error(std::string("The identity key could not be read: ") + e.what());
        identity = std::string(e.what());
    }

    probe_ = std::make_unique<XcbPermissionProbe>();
    permissions_ = PermissionsMonitor::make(*probe_, mainQueue_);
    // Refreshed before the server is built, so that it is handed a monitor that has already been
    // asked to probe.
    permissions_->refresh();
    trust_ = TrustStore::make(macKey, defaults_, mainQueue_, bootClock_);
    auto displayList = std::make_shared<XcbDisplayList>();
    // Must exist before the server starts: the input bounds lookup made in makeServices()
    // dereferences displayLayout_ whenever it is called.
    displayLayout_ = std::make_unique<DisplayLayout>(displayList, systemClock_);

    CompanionServer::Collaborators c;
    c.mainQueue = mainQueue_;
    // The two pools stay separate: network and sound use pool_, while the sleep watch, the
    // application catalog and screen capture use slowPool_, where long work doesn't delay sockets.
    c.queues = &pool_;
    c.slowQueues = &slowPool_;
    c.network = std::make_shared<SocketServerNetwork>(pool_);
    c.trust = trust_;
    c.permissions = permissions_;
    c.displayList = displayList;
    // The sleep watch asks logind over D-Bus and waits for its answers.
    c.power = std::make_shared<LinuxPowerManagement>(slowPool_.context(), slowPool_.makeQueue("Velvane.SleepWatch"));
    c.defaults = defaults_;
    c.computerName = hostName();
    c.downloadsFolder = [] { return UserFolders::downloads(); };
    c.localIPv4Addresses = [] { return NetworkAddresses::localIPv4Addresses(); };
    c.hardwareAddresses = [] { return NetworkAddresses::hardwareAddresses(); };
    c.identity = std::move(identity);
    // Read before makeServices(), which passes the same ID on to remote access.
    c.deviceID = ombrel::DeviceIdentity::deviceID(*defaults_);
    c.services = makeServices(displayList, c.deviceID);
    // Only the holder of the instance lock may clean up, because the partial files could belong to
    // another running host.
    c.mayCleanUpFileStaging = instanceLock_.held();
    server_ = CompanionServer::make(std::move(c));
}

HostApplication::~HostApplication() = default;

// Called from the constructor, after mainQueue_, defaults_ and displayLayout_ are set. It also
// fills the members that addQuitSteps() uses later.
CompanionServer::Services HostApplication::makeServices(const std::shared_ptr<DisplayList>& displayList,
                                                        const std::string& deviceID) {
    ombrel::Logger log(std::string(ombrel::Logger::applicationName), "App");

    // Input needs the display's XTest and XKB; without them phones can watch but not control.
    auto input = XTestInput::open(mainQueue_);
    if (input.input) {
        // The backend is kept as a member because the injector is given the dereferenced object,
        // once for each of its three platform roles.
        inputBackend_ = std::move(input.input);
        injector_ = std::make_shared<InputInjector>(
            mainQueue_, InputInjector::Platform{*inputBackend_, *inputBackend_, *inputBackend_},
            DisplayBoundsLookup{[this] { return displayLayout_->mainDisplayID(); },
                                [this](std::uint32_t id) -> std::optional<DisplayRect> {
                                    // Looked up at each call, so the bounds follow the layout's
                                    // current answer. An unknown ID gives no rectangle; a display
                                    // at 1920,0 sized 2560 by 1440 gives those four numbers as
                                    // doubles.
                                    auto d = displayLayout_->display(id);
                                    if (!d) return std::nullopt;
                                    return DisplayRect{double(d->x), double(d->y), double(d->width), double(d->height)};
                                }});
    } else {
        log.error("Input can't be posted: " + input.failure);
        injector_ = std::make_shared<unavailable::Input>();
    }

    scaler_ = std::make_shared<DisplayScaler>(RandRDisplayModes::open(), DisplayModeJournal(DisplayModeJournal::defaultPath()));

    std::shared_ptr<ClipboardMonitoring> clipboardMonitor;
    // Both parts are needed; with either one missing the clipboard service is the unavailable one.
    if (clipboard_.clipboard && clipboard_.imageCodec)
        clipboardMonitor = std::make_shared<ClipboardMonitor>(mainQueue_, *clipboard_.clipboard, *clipboard_.imageCodec);
    else
        clipboardMonitor = std::make_shared<unavailable::Clipboard>();

    auto apps = std::make_shared<AppCatalog>(slowPool_, mainQueue_, std::make_shared<GioDesktopApplications>(),
                                             std::make_shared<CairoIconRenderer>(), std::string(ownDesktopID));

    // The capture reads the list afresh at each start: a stream starts rarely, and must see the
    // displays as they are now.
    auto screens = std::make_shared<CaptureStreamerFactory>(
        slowPool_, ScreenStreamer::Platform{std::make_shared<XcbScreenCaptureSource>(slowPool_.context()),
                                            std::make_shared<FirstUseEncoderFactory>(),
                                            [displayList](std::uint32_t id) {
                                                return DisplayLayout::displayOrMain(displayList->activeOutputs(), id);
                                            }});
    // A function rather than a capture object, so each call makes a new PulseAudioCapture.
    auto sound = std::make_shared<DesktopAudioStreamerFactory>(pool_, [] { return std::make_unique<PulseAudioCapture>(); });

    remoteAccess_ = makeRemoteAccess(pool_, slowPool_, mainQueue_, bootClock_, *defaults_, deviceID);
    // The initializers are positional and must follow the order of the fields in Services.
    // injector_, scaler_ and remoteAccess_ are copied, not moved, because the host keeps its own
    // references.
    return CompanionServer::Services{
        injector_, std::move(clipboardMonitor), std::move(apps), scaler_, std::move(screens), std::move(sound),
        remoteAccess_,
    };
}

void HostApplication::start() {
    server_->start();
}

void HostApplication::addQuitSteps(QuitRoutine& routine) {
    // The steps capture this, so the routine must run them while the host still exists. The
    // callback is tested when the step runs, so it may be set or cleared after registration.
    routine.add("setup", [this] {
        if (setupTerminating_) setupTerminating_();
    });
    // Switching back every display the host changed: nothing kept means nothing larger.
    routine.add("display modes", [this] { scaler_->restoreAll(); });
    // No null test is needed: makeServices() sets injector_ on both branches, to the real injector
    // or to the unavailable one.
    routine.add("input", [this] { injector_->releaseAll(); });
}

} // namespace velvane
