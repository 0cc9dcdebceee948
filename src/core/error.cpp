#include "core/error.hpp"

#include <cstring>

namespace velm {

AppError new_app_error(std::string_view code, std::string_view message) {
    return AppError{std::string(code), std::string(message), {}};
}

AppError new_app_error_owned(std::string_view code, std::string&& message) {
    return AppError{std::string(code), std::move(message), {}};
}

AppError with_detail(AppError error, std::string_view key, std::string_view value) {
    error.details.insert_or_assign(std::string(key), std::string(value));
    return error;
}

AppError with_detail_string(AppError error, std::string_view key, std::string&& value) {
    error.details.insert_or_assign(std::string(key), std::move(value));
    return error;
}

AppError with_category_detail(AppError error, std::string_view category) {
    return with_detail(std::move(error), "category", category);
}

std::string os_error_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

AppError app_error_from_io(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return new_app_error_owned("io", os_error_text(ec.value()));
    return new_app_error_owned("io", ec.message());
}

AppError app_error_from_io(const std::filesystem::filesystem_error& err) { return app_error_from_io(err.code()); }

AppError app_error_from_errno(int err) { return new_app_error_owned("io", os_error_text(err)); }

AppError app_error_from_json(std::string_view description) { return new_app_error("json", description); }

AppError app_error_from_json(const nlohmann::json::exception& err) {
    // nlohmann prefixes its texts with "[json.exception.<kind>.<id>] "; the user needs only the description.
    std::string_view text = err.what();
    if (text.starts_with("[json.exception.")) {
        if (auto end = text.find("] "); end != std::string_view::npos)
            text.remove_prefix(end + 2);
    }
    return new_app_error("json", text);
}

nlohmann::json serialize_app_error(const AppError& error) {
    nlohmann::json out = nlohmann::json::object();
    out["code"] = error.code;
    if (!error.details.empty()) {
        nlohmann::json details = nlohmann::json::object();
        for (const auto& [key, value] : error.details)
            details[key] = value;
        out["details"] = std::move(details);
    }
    out["message"] = error.message;
    return out;
}

std::string to_string(const AppError& error) { return error.code + ": " + error.message; }

} // namespace velm
