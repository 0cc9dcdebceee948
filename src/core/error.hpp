#pragma once
// The error value of the native core and the Result type every fallible operation returns.

#include <expected>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <system_error>

namespace velm {

struct AppError {
    std::string code;
    std::string message;
    // Sorted by key in byte order; one value per key.
    std::map<std::string, std::string> details;

    bool operator==(const AppError&) const = default;
};

template <typename T = void> using Result = std::expected<T, AppError>;

AppError new_app_error(std::string_view code, std::string_view message);
AppError new_app_error_owned(std::string_view code, std::string&& message);
AppError with_detail(AppError error, std::string_view key, std::string_view value);
AppError with_detail_string(AppError error, std::string_view key, std::string&& value);
AppError with_category_detail(AppError error, std::string_view category);

// "io": the system's message followed by " (os error N)" for operating-system errors.
AppError app_error_from_io(const std::error_code& ec);
AppError app_error_from_io(const std::filesystem::filesystem_error& err);
// "io" from errno as left by a failed system call.
AppError app_error_from_errno(int err);
// "json": the JSON library's description (with " at line L column C" where it points into a text).
AppError app_error_from_json(std::string_view description);
AppError app_error_from_json(const nlohmann::json::exception& err);

// The description of an operating-system error as the core shows it: "<message> (os error N)".
std::string os_error_text(int err);

// {"code":…,"details":{…},"message":…}; "details" only when it holds entries.
nlohmann::json serialize_app_error(const AppError& error);
// "<code>: <message>", the form used on diagnostic lines.
std::string to_string(const AppError& error);

inline std::unexpected<AppError> fail(std::string_view code, std::string_view message) {
    return std::unexpected(new_app_error(code, message));
}
inline std::unexpected<AppError> fail(AppError error) { return std::unexpected(std::move(error)); }

} // namespace velm

// Propagates the error of a Result-returning expression; yields its value otherwise.
#define VELM_TRY(expr)                                                                                       \
    ({                                                                                                       \
        auto&& velm_try_result_ = (expr);                                                                    \
        if (!velm_try_result_)                                                                               \
            return std::unexpected(std::move(velm_try_result_).error());                                     \
        std::move(velm_try_result_).value();                                                                 \
    })
