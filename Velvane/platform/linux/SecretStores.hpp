#pragma once

#include "Velvane/platform/SecretStore.hpp"

#include <memory>
#include <string>

namespace velvane {

// Chooses the host's secret store at start-up.
namespace SecretStores {

// True when a Secret Service runs on the session bus or can be started by it.
bool secretServiceAnswers();

// The Secret Service when one answers, else the file store under the user's data folder. The
// choice and the reason are logged.
std::unique_ptr<SecretStore> make(const std::string& service);

} // namespace SecretStores

} // namespace velvane
