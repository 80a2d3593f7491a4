#pragma once

#include "Velvane/services/RemoteAccessHosting.hpp"

#include "Ombrel/runtime/Clock.hpp"

#include <memory>
#include <string>

namespace ombrel {
class ThreadPool;
class UserDefaults;
} // namespace ombrel

namespace velvane {

// Remote access as this build offers it: with a rendezvous service entry, the host over the
// PostgreSQL store, one UDP endpoint on an ephemeral port and STUN through the configured servers;
// without one, remote access that reports itself unavailable in this build.
std::shared_ptr<RemoteAccessHosting> makeRemoteAccess(ombrel::ThreadPool& pool, ombrel::ThreadPool& slowPool,
                                                      ombrel::QueuePtr mainQueue,
                                                      const ombrel::Clock& uptime, const ombrel::UserDefaults& defaults,
                                                      std::string deviceID);

} // namespace velvane
