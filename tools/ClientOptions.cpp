/*
 * Splits command line words into named options and plain arguments, and turns option texts into
 * checked numbers. `parse` accepts any option name; a command then calls `allowOnly` with the
 * names it knows. Mistakes surface as `UsageError`.
 */
#include "ClientOptions.hpp"

#include <algorithm>
#include <charconv>

namespace ombrel::client {

ClientOptions ClientOptions::parse(const std::vector<std::string>& words, const std::vector<std::string>& flags) {
    ClientOptions options;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // A lone "--" and words with a single dash count as plain arguments.
        if (word.rfind("--", 0) != 0 || word == "--") {
            options.arguments_.push_back(word);
            continue;
        }
        std::string name = word.substr(2);
        if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
            options.options_.emplace(name, "");
            continue;
        }
        if (i + 1 >= words.size()) throw UsageError("--" + name + " needs a value");
        // The next word is taken as the value whatever it looks like, and the index moves past it.
        options.options_.emplace(name, words[++i]);
    }
    return options;
}

std::optional<std::string> ClientOptions::value(const std::string& name) const {
    auto range = options_.equal_range(name);
    if (range.first == range.second) return std::nullopt;
    // A multimap keeps equal keys in insertion order, so `--timeout 5 --timeout 9` gives 9.
    return std::prev(range.second)->second; // the last one given wins
}

std::string ClientOptions::required(const std::string& name) const {
    auto v = value(name);
    if (!v) throw UsageError("--" + name + " is required");
    return *v;
}

std::vector<std::string> ClientOptions::values(const std::string& name) const {
    std::vector<std::string> result;
    auto range = options_.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) result.push_back(it->second);
    return result;
}

void ClientOptions::allowOnly(const std::vector<std::string>& known) const {
    // Options are visited sorted by name, so with several unknown ones the alphabetically first is
    // reported.
    for (const auto& [name, value] : options_) {
        if (std::find(known.begin(), known.end(), name) == known.end()) throw UsageError("unknown option --" + name);
    }
}

std::uint16_t parsePort(const std::string& text) {
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing text: "80x" stops at the x.
    if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
        throw UsageError("--port needs a number from 1 to 65535");
    }
    return static_cast<std::uint16_t>(value);
}

std::chrono::milliseconds parseSeconds(const std::optional<std::string>& text, double fallback,
                                       const std::string& option) {
    double seconds = fallback;
    if (text) {
        try {
            std::size_t used = 0;
            seconds = std::stod(*text, &used);
            // "5s" uses one of two characters; -1 sends it to the range error below.
            if (used != text->size()) seconds = -1;
        } catch (const std::exception&) {
            seconds = -1;
        }
    }
    // Written as a negation so that NaN, which fails every comparison, is refused too.
    if (!(seconds > 0) || seconds > 86400) throw UsageError("--" + option + " needs a number of seconds");
    return std::chrono::milliseconds(static_cast<long>(seconds * 1000));
}

std::size_t parseCount(const std::string& text, const std::string& option) {
    std::size_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Zero is accepted here, unlike in `parsePort`; empty text is an error.
    if (error != std::errc() || end != text.data() + text.size()) throw UsageError("--" + option + " needs a whole number");
    return value;
}

} // namespace ombrel::client
