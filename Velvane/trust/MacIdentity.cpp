/*
 * Loads the host's identity key from a secret store, or generates and stores one on first use.
 * Reading keeps "no item" apart from "unreadable item", and only the first leads to a new key.
 * Store errors while reading become MacIdentityError, while a refused write is merely logged.
 */
#include "Velvane/trust/MacIdentity.hpp"

#include "Ombrel/runtime/Logger.hpp"

namespace velvane::MacIdentity {

namespace {

const ombrel::Logger& log() {
    static const ombrel::Logger logger(std::string(ombrel::Logger::applicationName), "MacIdentity");
    return logger;
}

} // namespace

std::optional<ombrel::SecretBytes> loadStoredKey(SecretStore& store) { return store.load(account); }

bool storeKey(SecretStore& store, std::span<const std::uint8_t> key) {
    try {
        store.store(account, key);
        return true;
    } catch (const SecretStoreError& error) {
        log().error(std::string("The identity key could not be stored: ") + error.what());
        return false;
    }
}

ombrel::StaticIdentity loadOrCreate(SecretStore& store) {
    std::optional<ombrel::SecretBytes> stored;
    try {
        stored = loadStoredKey(store);
    } catch (const SecretStoreError& error) {
        throw MacIdentityError(std::string("The identity key could not be read: ") + error.what());
    }
    if (stored) {
        // Checked before the identity is built, so a key of the wrong length stops the start with
        // a readable reason.
        if (stored->size() != ombrel::StaticIdentity::keySize)
            throw MacIdentityError("The stored identity key is damaged (" + std::to_string(stored->size()) +
                                   " bytes instead of 32).");
        return ombrel::StaticIdentity(*stored);
    }
    auto identity = ombrel::StaticIdentity::generate();
    // The result decides only whether success is logged; the identity is returned either way.
    if (storeKey(store, identity.rawPrivateKey()))
        log().info("Made a new identity key (" + store.description() + ")");
    return identity;
}

} // namespace velvane::MacIdentity
