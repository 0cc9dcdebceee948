#include "platform/known_folders.hpp"

#include "core/paths.hpp"

#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

namespace velm::platform {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    fs::path path(value);
    // The base-directory rules ignore relative values: they would change with the working folder.
    if (!path.is_absolute())
        return std::nullopt;
    return path;
}

// One value of user-dirs.dirs: "$HOME/Docs" or "/abs/path", in double quotes, with backslash
// escapes. Anything else is not a folder we can use.
std::optional<fs::path> parse_user_dir_value(std::string_view raw, const std::optional<fs::path>& home) {
    if (raw.size() < 2 || raw.front() != '"')
        return std::nullopt;
    std::string value;
    bool closed = false;
    for (std::size_t i = 1; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '\\' && i + 1 < raw.size()) {
            value.push_back(raw[++i]);
            continue;
        }
        if (c == '"') {
            closed = true;
            break;
        }
        value.push_back(c);
    }
    if (!closed)
        return std::nullopt;
    if (value.starts_with("$HOME")) {
        std::string_view rest = std::string_view(value).substr(5);
        if (!home || (!rest.empty() && rest.front() != '/'))
            return std::nullopt;
        while (!rest.empty() && rest.front() == '/')
            rest.remove_prefix(1);
        return rest.empty() ? *home : *home / fs::path(rest);
    }
    if (!value.empty() && value.front() == '/')
        return fs::path(value);
    return std::nullopt;
}

std::optional<fs::path> documents_from_user_dirs(const std::optional<fs::path>& home) {
    auto config = roaming_app_data_dir();
    if (!config)
        return std::nullopt;
    // Read as a settings file is: a pipe or a device put in its place (a link to /dev/zero) would
    // otherwise hold the start up for good or fill the memory, and one past the bound is no
    // list of folders.
    auto read = read_settings_file(*config / "user-dirs.dirs");
    if (!read || !*read || !(*read)->whole)
        return std::nullopt;
    std::istringstream in(std::move((*read)->bytes));
    std::string line;
    std::optional<fs::path> found;
    while (std::getline(in, line)) {
        std::string_view view(line);
        while (!view.empty() && (view.front() == ' ' || view.front() == '\t'))
            view.remove_prefix(1);
        constexpr std::string_view key = "XDG_DOCUMENTS_DIR=";
        if (!view.starts_with(key))
            continue;
        // Like the shell that sources the file, a later line wins.
        if (auto value = parse_user_dir_value(view.substr(key.size()), home))
            found = value;
    }
    return found;
}

} // namespace

std::optional<fs::path> home_dir() { return absolute_env("HOME"); }

std::optional<fs::path> roaming_app_data_dir() {
    if (auto xdg = absolute_env("XDG_CONFIG_HOME"))
        return xdg;
    if (auto home = home_dir())
        return *home / ".config";
    return std::nullopt;
}

std::optional<fs::path> local_app_data_dir() {
    if (auto xdg = absolute_env("XDG_DATA_HOME"))
        return xdg;
    if (auto home = home_dir())
        return *home / ".local" / "share";
    return std::nullopt;
}

std::optional<fs::path> documents_dir() {
    if (auto direct = absolute_env("XDG_DOCUMENTS_DIR"))
        return direct;
    auto home = home_dir();
    if (auto listed = documents_from_user_dirs(home))
        return listed;
    if (home)
        return *home / "Documents";
    return std::nullopt;
}

} // namespace velm::platform
