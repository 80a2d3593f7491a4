/*
 * Runs the `connect` command: adds the host's address and key to the shared exchange options, then
 * returns the exit status of the message exchange with that single endpoint.
 */
#include "Commands.hpp"
#include "MessageExchange.hpp"


namespace ombrel::client {

int runConnect(const std::vector<std::string>& words, std::ostream& out, std::ostream& err) {
    auto options = ClientOptions::parse(words);
    auto known = exchangeOptions;
    known.insert(known.end(), {"host", "port", "mac-key"});
    options.allowOnly(known);
    options.required("identity");

    auto mac = pairedMac(options);
    return exchangeMessages(options, {mac.endpoint}, std::move(mac.role), out, err);
}

} // namespace ombrel::client
