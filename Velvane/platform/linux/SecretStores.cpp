/*
 * Picks where secrets are kept by asking the session bus about the Secret Service name. A running
 * owner is looked for first, then a service the bus could start, and the file store is used when
 * neither is found. The bus connection is opened for the question only and closed before the
 * choice is made.
 */
#include "Velvane/platform/linux/SecretStores.hpp"

#include "Velvane/platform/linux/FileSecretStore.hpp"
#include "Velvane/platform/linux/LibsecretStore.hpp"

#include "Ombrel/runtime/Logger.hpp"

#include <systemd/sd-bus.h>

#include <cstring>

namespace velvane::SecretStores {

namespace {

constexpr const char* secretsName = "org.freedesktop.secrets";

// Only asks, so it does not start the service. A failed call or an unreadable reply counts as not
// owned. The result is an int because sd-bus writes a "b" value as one, not as a bool.
bool nameHasOwner(sd_bus* bus) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int owned = 0;
    const int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "NameHasOwner", &error, &reply, "s", secretsName);
    if (r >= 0 && sd_bus_message_read(reply, "b", &owned) < 0) owned = 0;
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return owned != 0;
}

// The read returns 0 at the end of the array and a negative value on error, and both end the loop.
// Each name points into the reply, so it is compared before the reply is released.
bool activatable(sd_bus* bus) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    bool found = false;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ListActivatableNames", &error, &reply, "") >= 0 &&
        sd_bus_message_enter_container(reply, 'a', "s") >= 0) {
        const char* name = nullptr;
        while (sd_bus_message_read(reply, "s", &name) > 0)
            if (std::strcmp(name, secretsName) == 0) found = true;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return found;
}

} // namespace

bool secretServiceAnswers() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return false;
    // In microseconds: two seconds for each call, so a bus that does not respond delays start-up
    // by a bounded time.
    sd_bus_set_method_call_timeout(bus, 2'000'000);
    const bool answers = nameHasOwner(bus) || activatable(bus);
    sd_bus_flush_close_unref(bus);
    return answers;
}

std::unique_ptr<SecretStore> make(const std::string& service) {
    const ombrel::Logger log(std::string(ombrel::Logger::applicationName), "SecretStore");
    if (secretServiceAnswers()) {
        log.info("Keeping secrets in the Secret Service");
        return std::make_unique<LibsecretStore>(service);
    }
    auto store = std::make_unique<FileSecretStore>(FileSecretStore::defaultFolder(), service);
    log.info("No Secret Service on the session bus; keeping secrets in " + store->description());
    return store;
}

} // namespace velvane::SecretStores
