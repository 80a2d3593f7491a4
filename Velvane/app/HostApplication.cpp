#include "Velvane/app/HostApplication.hpp"

#include "Velvane/platform/linux/UserFolders.hpp"
#include "Velvane/platform/linux/LinuxPowerManagement.hpp"
#include "Velvane/platform/linux/SecretStores.hpp"
#include "Velvane/platform/linux/XcbDisplayList.hpp"
#include "Velvane/platform/linux/XcbPermissionProbe.hpp"
#include "Velvane/server/SocketServerNetwork.hpp"
#include "Velvane/services/UnavailableServices.hpp"
#include "Velvane/system/NetworkAddresses.hpp"
#include "Velvane/trust/MacIdentity.hpp"

#include "Ombrel/control/DeviceIdentity.hpp"
#include "Ombrel/runtime/Logger.hpp"

#include <unistd.h>

#include <climits>

namespace velvane {
namespace {

std::optional<std::string> hostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::nullopt;
    return std::string(name);
}

} // namespace

HostApplication::HostApplication(ombrel::ThreadPool& pool, ombrel::QueuePtr mainQueue)
    : pool_(pool),
      // This build has no update source configured: the update entry stays absent.
      updater_(std::make_unique<Updater>(Updater::Settings{}, nullptr)),
      mainQueue_(std::move(mainQueue)),
      instanceLock_(InstanceLock::defaultPath()) {
    ombrel::Logger log(std::string(ombrel::Logger::applicationName), "App");
    if (!instanceLock_.held()) log.info("Another host runs for this user; partial files are left alone");
    defaults_ = ombrel::UserDefaults::open(defaultsDomain, UserFolders::configuration());
    secrets_ = SecretStores::make(std::string(MacIdentity::defaultService));

    std::variant<ombrel::StaticIdentity, std::string> identity = std::string();
    ombrel::Bytes macKey(ombrel::StaticIdentity::keySize, 0);
    try {
        auto key = MacIdentity::loadOrCreate(*secrets_);
        macKey.assign(key.publicKey().begin(), key.publicKey().end());
        identity = std::move(key);
    } catch (const std::exception& e) {
        log.error(std::string("The identity key could not be read: ") + e.what());
        identity = std::string(e.what());
    }

    probe_ = std::make_unique<XcbPermissionProbe>();
    permissions_ = PermissionsMonitor::make(*probe_, mainQueue_);
    permissions_->refresh();
    trust_ = TrustStore::make(macKey, defaults_, mainQueue_, bootClock_);

    CompanionServer::Collaborators c;
    c.mainQueue = mainQueue_;
    c.queues = &pool_;
    c.network = std::make_shared<SocketServerNetwork>(pool_);
    c.trust = trust_;
    c.permissions = permissions_;
    c.displayList = std::make_shared<XcbDisplayList>();
    c.power = std::make_shared<LinuxPowerManagement>(pool_.context(), pool_.makeQueue("Velvane.SleepWatch"));
    c.defaults = defaults_;
    c.computerName = hostName();
    c.downloadsFolder = [] { return UserFolders::downloads(); };
    c.localIPv4Addresses = [] { return NetworkAddresses::localIPv4Addresses(); };
    c.hardwareAddresses = [] { return NetworkAddresses::hardwareAddresses(); };
    c.identity = std::move(identity);
    c.deviceID = ombrel::DeviceIdentity::deviceID(*defaults_);
    c.mayCleanUpFileStaging = instanceLock_.held();
    injector_ = std::make_shared<unavailable::Input>();
    scaler_ = std::make_shared<unavailable::Scaler>();
    c.services = CompanionServer::Services{
        injector_,
        std::make_shared<unavailable::Clipboard>(),
        std::make_shared<unavailable::Apps>(mainQueue_),
        scaler_,
        std::make_shared<unavailable::ScreenStreamers>(),
        std::make_shared<unavailable::AudioStreamers>(),
        std::make_shared<unavailable::RemoteAccess>(),
    };
    server_ = CompanionServer::make(std::move(c));
}

HostApplication::~HostApplication() = default;

void HostApplication::start() {
    server_->start();
}

void HostApplication::addQuitSteps(QuitRoutine& routine) {
    routine.add("setup", [this] {
        if (setupTerminating_) setupTerminating_();
    });
    // Switching back every display the host changed: nothing kept means nothing larger.
    routine.add("display modes", [this] { scaler_->apply({}); });
    routine.add("input", [this] { injector_->releaseAll(); });
}

} // namespace velvane
