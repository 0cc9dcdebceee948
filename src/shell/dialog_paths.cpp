#include "shell/dialog_paths.hpp"

namespace velm::shell {

std::string with_filter_extension(std::string_view path, std::string_view extension) {
    std::string result(path);
    if (extension.empty())
        return result;
    std::string_view name =
        path.substr(path.find_last_of('/') == std::string_view::npos ? 0 : path.find_last_of('/') + 1);
    if (name.empty() || name == "." || name == "..")
        return result;
    std::size_t dot = name.find_last_of('.');
    if (dot != std::string_view::npos && dot > 0 && dot + 1 < name.size())
        return result;
    if (dot == std::string_view::npos || dot == 0 || name.back() != '.')
        result += '.';
    result += extension;
    return result;
}

} // namespace velm::shell
