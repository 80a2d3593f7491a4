/*
 * Turns starting at login on and off by writing or removing a desktop entry, and derives the state
 * from what the file then says. Construction and setEnabled both end in refresh, so state()
 * reflects the disk as last read rather than what was requested. entryText builds the file with
 * execValue, which applies two layers of escaping; execArguments undoes them in reverse order, so
 * a change to one needs its counterpart in the other.
 */
#include "Velvane/system/LoginItem.hpp"

#include "Ombrel/runtime/AtomicFile.hpp"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace velvane {
namespace {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeAtomically(const std::filesystem::path& path, const std::string& text) {
    if (const int error = ombrel::writeFileAtomically(path, text, 0644)) {
        throw std::system_error(error, std::generic_category(), "cannot write " + path.string());
    }
}

// Returns the first value of the key inside the [Desktop Entry] group; the same key under another
// header is skipped. Only spaces next to the equals sign are dropped.
std::optional<std::string> keyValue(const std::string& text, std::string_view key) {
    std::istringstream lines(text);
    std::string line;
    bool inMainGroup = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.front() == '[') {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup || line.compare(0, key.size(), key) != 0) continue;
        auto rest = std::string_view(line).substr(key.size());
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        // A matching prefix is not enough: for the key Hidden, the line "HiddenX=true" leaves
        // "X=true", which does not start with an equals sign and is passed over.
        if (rest.empty() || rest.front() != '=') continue;
        rest.remove_prefix(1);
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        return std::string(rest);
    }
    return std::nullopt;
}

} // namespace

LoginItem::LoginItem(std::filesystem::path file, std::filesystem::path executable)
    : file_(std::move(file)), executable_(std::move(executable)) {
    refresh();
}

std::filesystem::path LoginItem::defaultFile() {
    std::filesystem::path base;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
        base = config;
    } else if (const char* home = std::getenv("HOME"); home && home[0] != '\0') {
        base = std::filesystem::path(home) / ".config";
    } else {
        base = std::filesystem::temp_directory_path();
    }
    return base / "autostart" / std::string(entryName);
}

void LoginItem::refresh() {
    std::error_code ec;
    // The error_code overload reports a failed lookup without throwing; a missing file and a
    // failed lookup both count as off.
    if (!std::filesystem::is_regular_file(file_, ec)) {
        state_ = State::off;
        return;
    }
    const auto text = readFile(file_);
    // A missing key gives nullopt, which equals neither string, so an entry with neither key
    // counts as on.
    const bool hidden = keyValue(text, "Hidden") == "true";
    const bool disabled = keyValue(text, "X-GNOME-Autostart-enabled") == "false";
    state_ = hidden || disabled ? State::off : State::on;
}

void LoginItem::setEnabled(bool enabled) {
    try {
        if (enabled) {
            writeAtomically(file_, entryText(executable_));
        } else {
            std::error_code ec;
            // remove returns false without an error when the file was already gone, so turning off
            // twice is no failure; a real error is thrown and logged below.
            if (!std::filesystem::remove(file_, ec) && ec) throw std::system_error(ec, "cannot remove " + file_.string());
        }
    } catch (const std::exception& e) {
        log_.error(std::string("Login item ") + (enabled ? "register" : "unregister") + " failed: " + e.what());
    }
    // Runs after a failure too, so the state keeps to what the file still shows.
    refresh();
}

std::string LoginItem::entryText(const std::filesystem::path& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quorin\n"
           "Exec=" + execValue(executable.string()) + "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::string LoginItem::execValue(std::string_view argument) {
    // First the Exec quoting: the whole argument in double quotes, with ", `, $ and \ escaped by a
    // backslash, and % doubled so it is not read as a field code.
    std::string quoted = "\"";
    // Example: a$b 5% becomes "a\$b 5%%" with its quotes, and the second pass doubles the
    // backslash, so the file holds "a\\$b 5%%".
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // Then the escapes of any string value of the file.
    std::string value;
    for (char c : quoted) {
        switch (c) {
            case '\\': value += "\\\\"; break;
            case '\n': value += "\\n"; break;
            case '\t': value += "\\t"; break;
            case '\r': value += "\\r"; break;
            default: value += c;
        }
    }
    return value;
}

// The first loop removes the string-value escapes, the second splits at spaces and removes the
// quoting. In the other order "a\\$b" would first become a\$b, and \$ is not a string-value
// escape. A blank value gives an empty list, not nullopt.
std::optional<std::vector<std::string>> LoginItem::execArguments(std::string_view value) {
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            text += value[i];
            continue;
        }
        if (++i == value.size()) return std::nullopt;
        switch (value[i]) {
            case 's': text += ' '; break;
            case 'n': text += '\n'; break;
            case 't': text += '\t'; break;
            case 'r': text += '\r'; break;
            case '\\': text += '\\'; break;
            default: return std::nullopt;
        }
    }
    std::vector<std::string> arguments;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        // Added to the list even when it stays empty, so a quoted empty argument is kept as one.
        std::string argument;
        if (text[i] == '"') {
            ++i;
            bool closed = false;
            while (i < text.size()) {
                const char c = text[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\') {
                    if (i == text.size()) return std::nullopt;
                    const char e = text[i++];
                    if (e != '"' && e != '`' && e != '$' && e != '\\') return std::nullopt;
                    argument += e;
                } else if (c == '%') {
                    // Only a doubled percent is accepted; a single one would start a field code,
                    // which stands for no fixed text.
                    if (i == text.size() || text[i] != '%') return std::nullopt;
                    argument += '%';
                    ++i;
                } else {
                    argument += c;
                }
            }
            // The closing quote must end the argument: "a"b is malformed rather than joined to ab.
            if (!closed || (i < text.size() && text[i] != ' ')) return std::nullopt;
        } else {
            while (i < text.size() && text[i] != ' ') {
                const char c = text[i++];
                if (c == '%') {
                    if (i == text.size() || text[i] != '%') return std::nullopt;
                    ++i;
                }
                argument += c;
            }
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

} // namespace velvane
