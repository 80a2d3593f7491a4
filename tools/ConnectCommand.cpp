#include "Commands.hpp"
#include "MessageExchange.hpp"

#include "Ombrel/protocol/RemoteService.hpp"
#include "Ombrel/crypto/StaticIdentity.hpp"


namespace ombrel::client {

int runConnect(const std::vector<std::string>& words, std::ostream& out, std::ostream& err) {
    auto options = ClientOptions::parse(words);
    auto known = exchangeOptions;
    known.insert(known.end(), {"host", "port", "mac-key"});
    options.allowOnly(known);
    options.required("identity");

    std::string host = options.required("host");
    std::uint16_t port = options.value("port") ? parsePort(*options.value("port")) : RemoteService::defaultPort;
    auto macKey = base64::decode(options.required("mac-key"));
    if (!macKey || macKey->size() != StaticIdentity::keySize) {
        throw UsageError("--mac-key needs the Mac's 32-byte public key in Base64");
    }
    return exchangeMessages(options, {{host, port}}, ControlRole::client(*macKey), out, err);
}

} // namespace ombrel::client
