/*
 * Keeps one identifier per store, creating it only when none is stored.
 */
#include "Ombrel/control/DeviceIdentity.hpp"

#include "Ombrel/crypto/RandomUUID.hpp"

namespace ombrel::DeviceIdentity {

std::string deviceID(UserDefaults& store) {
    if (auto stored = store.string(defaultsKey)) return *stored;
    std::string id = randomUUID();
    store.setString(defaultsKey, id);
    return id;
}

std::string deviceID(UserDefaults& store, const UserDefaults& older) {
    if (!store.string(defaultsKey)) {
        // Copy before the call below, which would otherwise store a fresh UUID in place of the
        // older identifier.
        if (auto old = older.string(defaultsKey)) store.setString(defaultsKey, *old);
    }
    return deviceID(store);
}

} // namespace ombrel::DeviceIdentity
