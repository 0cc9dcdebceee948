#include "platform/login_item.hpp"

#include "core/atomic_file.hpp"
#include "core/paths.hpp"
#include "platform/known_folders.hpp"

#include <cerrno>
#include <sstream>
#include <system_error>

namespace velm::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCode = "autostart";

AppError autostart_error(std::string_view what, const std::error_code& ec) {
    std::string message(what);
    message += ": ";
    message += ec.message();
    return new_app_error_owned(kCode, std::move(message));
}

bool needs_quotes(std::string_view arg) {
    if (arg.empty())
        return true;
    // The characters the Exec rules reserve.
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    return arg.find_first_of(reserved) != std::string_view::npos;
}

std::string trim(std::string_view text) {
    auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

} // namespace

std::string desktop_exec_argument(std::string_view arg, bool always_quote) {
    // Exec level: inside double quotes, '"', '`', '$' and '\' take a backslash.
    std::string exec;
    bool quote = always_quote || needs_quotes(arg);
    if (quote)
        exec += '"';
    for (char c : arg) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            exec += '\\';
        if (c == '%')
            exec += '%'; // "%%" is a literal percent sign, anything else a field code
        exec += c;
    }
    if (quote)
        exec += '"';
    // File level: the value is a string, whose own escapes come on top.
    std::string value;
    for (char c : exec) {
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

Result<fs::path> current_executable() {
    std::error_code ec;
    auto path = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return fail(app_error_from_io(ec));
    return path;
}

AutostartEntry::AutostartEntry(AutostartEntryOptions options) : m_options(std::move(options)) {}

Result<fs::path> AutostartEntry::entry_path() const {
    auto config = roaming_app_data_dir();
    if (!config)
        return fail(kCode, "no configuration folder: neither XDG_CONFIG_HOME nor HOME names an absolute folder");
    return *config / "autostart" / (m_options.name + ".desktop");
}

std::string AutostartEntry::entry_text() const {
    std::string exec = desktop_exec_argument(m_options.executable.string(), true);
    for (const auto& arg : m_options.args) {
        exec += ' ';
        exec += desktop_exec_argument(arg);
    }
    std::string text = "[Desktop Entry]\n"
                       "Type=Application\n";
    // The name is a plain string: only the file-level escapes apply.
    std::string plain_name;
    for (char c : m_options.display_name) {
        if (c == '\\')
            plain_name += "\\\\";
        else if (c == '\n')
            plain_name += "\\n";
        else
            plain_name += c;
    }
    text += "Name=" + plain_name + "\n";
    text += "Exec=" + exec + "\n";
    text += "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n";
    return text;
}

Result<> AutostartEntry::enable() {
    auto path = VELM_TRY(entry_path());
    std::string text = entry_text();
    // Every start switches the entry on again: an entry that already says the same is left
    // alone, so that start-up waits for no disk. It is read as a settings file is: a pipe or a
    // device another program put at its name (a link to /dev/zero) would otherwise hold the start
    // up or fill the memory; such an entry is no entry of ours and is replaced below.
    if (auto current = read_settings_file(path); current && *current && (*current)->whole && (*current)->bytes == text)
        return {};
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
        return fail(autostart_error("cannot create " + path.parent_path().string(), ec));
    auto written = write_file_atomic(path, text);
    if (!written)
        return fail(kCode, "cannot write " + path.string() + ": " + written.error().message);
    return {};
}

Result<> AutostartEntry::disable() {
    auto path = VELM_TRY(entry_path());
    std::error_code ec;
    fs::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        return fail(autostart_error("cannot remove " + path.string(), ec));
    return {};
}

Result<bool> AutostartEntry::is_enabled() {
    auto path = VELM_TRY(entry_path());
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec == std::errc::no_such_file_or_directory || status.type() == fs::file_type::not_found)
        return false;
    if (ec)
        return fail(autostart_error("cannot read " + path.string(), ec));
    if (!fs::is_regular_file(status))
        return false;
    // Without blocking and within a bound: the file may have become a pipe since, or be a sparse
    // placeholder of gigabytes.
    auto read = read_settings_file(path);
    if (!read)
        return fail(kCode, "cannot read " + path.string() + ": " + read.error().message);
    if (!*read)
        return false;
    if (!(*read)->whole)
        return fail(kCode, "cannot read " + path.string() + ": larger than 1 MiB");
    std::istringstream in(std::move((*read)->bytes));
    std::string line;
    bool in_main_group = false;
    while (std::getline(in, line)) {
        std::string text = trim(line);
        if (text.empty() || text[0] == '#')
            continue;
        if (text[0] == '[') {
            in_main_group = text == "[Desktop Entry]";
            continue;
        }
        if (!in_main_group)
            continue;
        auto eq = text.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = trim(std::string_view(text).substr(0, eq));
        std::string value = trim(std::string_view(text).substr(eq + 1));
        if (key == "Hidden" && value == "true")
            return false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false")
            return false;
    }
    return true;
}

} // namespace velm::platform
