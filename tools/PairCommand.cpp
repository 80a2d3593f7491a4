/*
 * Pairs this client with the host described by a pairing link and records it for later commands.
 * The text from readLink becomes an invite, which supplies the addresses, the port and the key and
 * secret that exchangeMessages uses to connect. The host is stored from the callback that runs
 * once that connection is ready, so an attempt that fails earlier adds nothing to the saved list.
 */
#include "Commands.hpp"
#include "MessageExchange.hpp"
#include "SavedMacs.hpp"

#include "Ombrel/control/PairingInvite.hpp"

#include <fstream>
#include <iostream>
#include <iterator>

namespace ombrel::client {
namespace {

// Links are short; anything longer is not one.
constexpr std::size_t maximumLinkFileSize = 64 * 1024;

// The link holds the pairing secret, so it is read from a file or standard input ("-"), never
// taken from the command line where other users of the machine could see it.
std::optional<std::string> readLink(const std::string& path, std::ostream& err) {
    std::string text;
    auto readFrom = [&](std::istream& in) {
        // Reading goes at most one byte past the limit, which is enough to tell a full file from
        // an oversized one: 65536 bytes pass the check below, 65537 do not.
        char c;
        while (text.size() <= maximumLinkFileSize && in.get(c)) text.push_back(c);
    };
    if (path == "-") {
        readFrom(std::cin);
    } else {
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            err << path << ": couldn't read the pairing link\n";
            return std::nullopt;
        }
        readFrom(file);
    }
    if (text.size() > maximumLinkFileSize) {
        err << "the pairing link is too long\n";
        return std::nullopt;
    }
    auto begin = text.find_first_not_of(" \t\r\n");
    auto end = text.find_last_not_of(" \t\r\n");
    // Blank input has to leave here, because substr throws when begin is npos.
    if (begin == std::string::npos) return std::string();
    return text.substr(begin, end - begin + 1);
}

} // namespace

int runPair(const std::vector<std::string>& words, std::ostream& out, std::ostream& err) {
    auto options = ClientOptions::parse(words);
    auto known = exchangeOptions;
    known.insert(known.end(), {"link-file", "host", "port", "store"});
    options.allowOnly(known);
    options.required("identity");

    auto link = readLink(options.required("link-file"), err);
    if (!link) return 1;
    auto invite = PairingInvite::fromLink(*link);
    if (!invite) {
        err << "not a valid pairing link\n";
        return 1;
    }
    // A given --port replaces the link's port for the link's own addresses too, not just for
    // --host.
    std::uint16_t port = options.value("port") ? parsePort(*options.value("port")) : invite->port;
    std::vector<NetworkEndpoint> endpoints;
    if (auto host = options.value("host")) {
        endpoints.push_back({*host, port});
    } else {
        for (const auto& host : invite->hosts) endpoints.push_back({host, port});
    }
    // The callback below borrows storage and invite by reference, so both must outlive the
    // exchange.
    const SavedMacsStorage storage(openSavedMacs(options));
    return exchangeMessages(options, std::move(endpoints), ControlRole::client(invite->publicKey, invite->secret), out,
                            err, [&](const ControlConnection::Ready&) { rememberPairedMac(storage, *invite); });
}

} // namespace ombrel::client
