#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ombrel::client {

// A usage mistake on the command line; what() says which.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The words after the command: options of the form `--name value` (an option may repeat) and
// plain arguments, in order.
class ClientOptions {
public:
    // Throws UsageError for an option without its value. `flags` name options that take no value.
    static ClientOptions parse(const std::vector<std::string>& words, const std::vector<std::string>& flags = {});

    std::optional<std::string> value(const std::string& name) const;
    std::string required(const std::string& name) const;
    std::vector<std::string> values(const std::string& name) const;
    bool has(const std::string& name) const { return options_.count(name) > 0; }
    const std::vector<std::string>& arguments() const { return arguments_; }

    // Throws UsageError naming the first option that is not in `known`.
    void allowOnly(const std::vector<std::string>& known) const;

private:
    std::multimap<std::string, std::string> options_;
    std::vector<std::string> arguments_;
};

// A TCP port from 1 to 65535; throws UsageError naming --port otherwise.
std::uint16_t parsePort(const std::string& text);
// A number of seconds above 0 and at most a day, `fallback` when absent; throws UsageError naming
// --<option> otherwise.
std::chrono::milliseconds parseSeconds(const std::optional<std::string>& text, double fallback,
                                       const std::string& option = "timeout");
// A whole number; throws UsageError naming --<option> otherwise.
std::size_t parseCount(const std::string& text, const std::string& option);

} // namespace ombrel::client
