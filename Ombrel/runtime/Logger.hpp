#pragma once

#include <string>
#include <string_view>

namespace ombrel {

// A sparse log with a subsystem ("org.quorin.Ombrel") and a category (the component). Messages go
// to the system journal when one runs, else to stderr. Callers never pass secrets, keys, tokens or
// pairing links: messages are meant to be read by anyone who can read the journal.
class Logger {
public:
    enum class Level { debug, info, error };

    Logger(std::string subsystem, std::string category);

    void debug(std::string_view message) const { write(Level::debug, message); }
    void info(std::string_view message) const { write(Level::info, message); }
    void error(std::string_view message) const { write(Level::error, message); }
    void write(Level level, std::string_view message) const;

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    static constexpr std::string_view libraryName = "org.quorin.Ombrel";
    static constexpr std::string_view applicationName = "org.quorin.Velvane";

private:
    std::string subsystem_;
    std::string category_;
};

} // namespace ombrel
