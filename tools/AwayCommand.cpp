/*
 * Checks the options, reaches the host through `reachAway` and exchanges messages over the
 * resulting stream; `path` must outlive that exchange because it owns the stream's endpoint and
 * pools.
 */
#include "AwayReach.hpp"
#include "Commands.hpp"
#include "MessageExchange.hpp"

namespace ombrel::client {

int runAway(const std::vector<std::string>& words, std::ostream& out, std::ostream& err) {
    auto options = ClientOptions::parse(words);
    auto known = exchangeOptions;
    known.insert(known.end(), awayOptions.begin(), awayOptions.end());
    options.allowOnly(known);
    options.required("identity");
    parseSeconds(options.value("timeout"), 15); // a bad value is a usage mistake before any network
    auto path = reachAway(options, err);
    // The reason is already on `err`.
    if (!path) return 1;
    return exchangeMessages(options, {}, path->role, out, err, nullptr, path->stream);
}

} // namespace ombrel::client
