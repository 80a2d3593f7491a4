/*
 * Reads and writes binary secrets in the Secret Service, with the service and account names as the
 * lookup key. Both directions use the same schema and attributes, which is how load finds what
 * store wrote. The calls block until the service answers; a missing item is an empty result and a
 * failure is thrown as SecretStoreError.
 */
#include "Velvane/platform/linux/LibsecretStore.hpp"

#include <libsecret/secret.h>

#include <memory>

namespace velvane {

namespace {

const SecretSchema& schema() {
    // Lookups match on the attributes alone, not on the schema name. The null entry ends the
    // attribute list.
    static const SecretSchema value = {
        "org.quorin.Velvane.Secret",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return value;
}

// Frees the error on the throwing paths too, after message() has copied its text.
struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() {
        if (error) g_error_free(error);
    }
    std::string message() const { return error && error->message ? error->message : "unknown error"; }
};

} // namespace

std::optional<ombrel::SecretBytes> LibsecretStore::load(std::string_view account) {
    const std::string name(account);
    ErrorHolder failure;
    SecretValue* value = secret_password_lookup_binary_sync(&schema(), nullptr, &failure.error, "service",
                                                            service_.c_str(), "account", name.c_str(), nullptr);
    if (failure.error) throw SecretStoreError("The Secret Service could not read the item: " + failure.message());
    // No value and no error means that no item matches, so the error has to be checked first.
    if (!value) return std::nullopt;
    std::unique_ptr<SecretValue, decltype(&secret_value_unref)> owned(value, &secret_value_unref);
    gsize length = 0;
    // The bytes belong to the value, which stays alive until the result has been built.
    const gchar* bytes = secret_value_get(value, &length);
    const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes);
    return ombrel::SecretBytes(begin, begin + length);
}

void LibsecretStore::store(std::string_view account, std::span<const std::uint8_t> secret) {
    const std::string name(account);
    // The length is passed explicitly, so zero bytes inside the secret are kept.
    std::unique_ptr<SecretValue, decltype(&secret_value_unref)> value(
        secret_value_new(reinterpret_cast<const gchar*>(secret.data()), static_cast<gssize>(secret.size()),
                         "application/octet-stream"),
        &secret_value_unref);
    ErrorHolder failure;
    const std::string label = service_ + " " + name;
    // An item in the collection with the same attributes is updated, not duplicated.
    const gboolean stored = secret_password_store_binary_sync(&schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                              value.get(), nullptr, &failure.error, "service",
                                                              service_.c_str(), "account", name.c_str(), nullptr);
    if (!stored || failure.error)
        throw SecretStoreError("The Secret Service could not store the item: " + failure.message());
}

} // namespace velvane
