/*
 * Carries out a single action on a saved host, and lists the saved hosts. For an action, the
 * arguments become a OneShotAction, the host is looked up in the store, and a MacCommandRunner
 * works on a local thread pool while the calling thread waits on a promise for the outcome. A
 * success is written back to the store, which keeps the host's connection time, name and wake
 * addresses current.
 */
#include "Commands.hpp"
#include "IdentityFile.hpp"
#include "SavedMacs.hpp"
#include "TerminalText.hpp"

#include "Ombrel/control/AvahiBrowser.hpp"
#include "Ombrel/phone/MacCommandRunner.hpp"
#include "Ombrel/phone/OneShotRun.hpp"
#include "Ombrel/runtime/ThreadPool.hpp"

#include <future>
#include <ostream>

namespace ombrel::client {
namespace {

// The argument count must match exactly, so text with spaces has to be quoted: "text hello world"
// without quotes is three arguments and ends in the UsageError.
OneShotAction parseAction(const std::vector<std::string>& arguments) {
    if (arguments.size() == 1 && arguments[0] == "lock") return OneShotAction::Command{MacCommand::lockScreen};
    if (arguments.size() == 1 && arguments[0] == "sleep") return OneShotAction::Command{MacCommand::sleep};
    if (arguments.size() == 2 && arguments[0] == "text") return OneShotAction::Text{arguments[1]};
    if (arguments.size() == 2 && arguments[0] == "open") return OneShotAction::OpenApp{arguments[1]};
    throw UsageError("run needs one action: lock, sleep, text TEXT or open NAME");
}

} // namespace

int runOneShot(const std::vector<std::string>& words, std::ostream& out, std::ostream& err) {
    auto options = ClientOptions::parse(words, {"no-browse"});
    options.allowOnly({"identity", "store", "mac", "no-browse", "timeout", "name"});
    // Parsed before loadPhone, so a mistyped action is reported before the identity file is
    // touched.
    const OneShotAction action = parseAction(options.arguments());
    auto phone = loadPhone(options.required("identity"), options.value("name"), err);
    if (!phone) return 1;
    const SavedMacsStorage storage(openSavedMacs(options));
    const std::string which = options.required("mac");
    auto mac = findSavedMac(storage, which);
    if (!mac) {
        err << "no saved host is called " << which << "\n";
        return 1;
    }

    MacCommandRunner runner{phone->identity, phone->device};
    runner.useBonjour = !options.has("no-browse");
    // Without --timeout the runner's own preset value is passed as the fallback and so stays in
    // force.
    runner.timeout = parseSeconds(options.value("timeout"), toSeconds(runner.timeout));

    ThreadPool pool(2);
    MacCommandRunner::Environment environment;
    environment.queues = &pool;
    environment.connect = [&pool](const NetworkEndpoint& endpoint, ControlRole role, const StaticIdentity& identity,
                                  const DeviceInfo& device) {
        return ControlConnection::connect(endpoint, std::move(role), identity, device, pool);
    };
    // With --no-browse makeBrowser stays unset, in step with useBonjour being false.
    if (runner.useBonjour) environment.makeBrowser = [] { return std::make_shared<AvahiBrowser>(); };

    // Carries the outcome from the pool to this thread. A promise takes one value only; a second
    // set_value would throw.
    std::promise<MacCommandRunner::Outcome> done;
    auto run = runner.run(action, *mac, environment, pool.makeQueue("ombrel-client.run"),
                          [&done](const MacCommandRunner::Outcome& outcome) { done.set_value(outcome); });
    const auto outcome = done.get_future().get();
    // The run is released and the pool stopped while done and environment still exist, since the
    // completion callback refers to done and the connect function to the pool.
    run.reset();
    pool.stop();

    if (auto error = std::get_if<MacCommandError>(&outcome)) {
        // A refusal's text comes from a host that has not proved who it is.
        err << escapedForTerminal(error->description()) << "\n";
        return 1;
    }
    const auto& result = std::get<OneShotResult>(outcome);
    // Reached on success only, so a failed attempt leaves the stored facts as they were.
    storage.recordConnection(mac->id, std::chrono::system_clock::now(), result.macName, result.wakeAddresses);
    out << "done " << result.macName << "\n";
    if (result.launchedApp) out << "launched " << result.launchedApp->bundleID << "\n";
    return 0;
}

int listSavedMacs(const std::vector<std::string>& words, std::ostream& out, std::ostream&) {
    auto options = ClientOptions::parse(words);
    options.allowOnly({"identity", "store"});
    const SavedMacsStorage storage(openSavedMacs(options));
    for (const auto& mac : SavedMac::inDisplayOrder(storage.load())) {
        out << mac.id << " " << mac.name;
        for (const auto& host : mac.uniqueHosts()) out << " " << host;
        out << "\n";
    }
    return 0;
}

} // namespace ombrel::client
