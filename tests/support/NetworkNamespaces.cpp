/*
 * Builds and removes a set of network namespaces by running a bash script, and moves the calling
 * thread into one of them and back. A NamespaceTopology has to outlive the use of its names, since
 * its destructor takes the namespaces down.
 */
#include "support/NetworkNamespaces.hpp"

#include "support/Subprocess.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <stdexcept>

namespace ombrel::testing {

namespace {

std::string scriptPath() {
    return QUORIN_NETNS_TOPOLOGY;
}

bool onPath(const char* program) {
    for (const char* folder : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
        if (access((std::string(folder) + "/" + program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

} // namespace

std::optional<std::string> NamespaceTopology::unavailableReason() {
    if (geteuid() != 0) return "network namespaces need root";
    if (!onPath("ip")) return "ip (package iproute2) is not installed";
    if (!onPath("nft")) return "nft (package nftables) is not installed";
    return std::nullopt;
}

NamespaceTopology::NamespaceTopology(std::string prefix, Translation translation) : prefix_(std::move(prefix)) {
    auto result = Subprocess::run({"bash", scriptPath(), "up", prefix_,
                                   translation == Translation::symmetric ? "symmetric" : "preserving"},
                                  {}, std::chrono::seconds(30));
    // Failure is kept as text and not thrown, so the destructor still runs and clears up whatever
    // the script had made.
    if (result.exitCode != 0) error_ = "topology set-up failed: " + result.err;
}

NamespaceTopology::~NamespaceTopology() {
    Subprocess::run({"bash", scriptPath(), "down", prefix_}, {}, std::chrono::seconds(30));
}

NamespaceScope::NamespaceScope(const std::string& name) {
    // setns moves only the calling thread, hence thread-self; the scope must end on the thread
    // that began it.
    previous_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int target = open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (previous_ < 0 || target < 0 || setns(target, CLONE_NEWNET) != 0) {
        // A throwing constructor gets no destructor call, so both descriptors are closed here.
        if (target >= 0) close(target);
        if (previous_ >= 0) close(previous_);
        throw std::runtime_error("cannot enter network namespace " + name);
    }
    close(target);
}

NamespaceScope::~NamespaceScope() {
    setns(previous_, CLONE_NEWNET);
    close(previous_);
}

} // namespace ombrel::testing
