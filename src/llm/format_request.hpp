#pragma once
// One formatting call: the input limits, the settings read and one HTTPS request to the service.
// No streaming, no retries, no state between calls.

#include "core/error.hpp"
#include "llm/llm_settings.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace velm::llm {

inline constexpr std::size_t kMaxContentBytes = 48000;
inline constexpr std::size_t kMaxContentChars = 12000;

struct RequestTimeouts {
    std::chrono::milliseconds connect{10000};
    std::chrono::milliseconds total{60000}; // sending the request and receiving the whole answer
};

// "llmInputEmpty" for a text of White_Space only; "llmInputTooLarge" above 48,000 bytes or
// 12,000 characters. The text is taken exactly as given.
Result<void> check_format_input(std::string_view content);

// POST <base URL>/chat/completions over a client built for this request alone: no redirects
// followed, certificates verified against the system store or the file named by SSL_CERT_FILE,
// the answer read up to 1,048,577 bytes. Neither the key nor the service's words reach an error
// text or a log.
Result<std::string> request_completion(const StoredConfig& config, std::string_view content,
                                       const RequestTimeouts& timeouts = {});

class CurlLibrary;
// The same over a given libcurl (the process's own above); one that cannot be loaded answers
// "llmNetwork" as a client libcurl cannot make does.
Result<std::string> request_completion(CurlLibrary& library, const StoredConfig& config, std::string_view content,
                                       const RequestTimeouts& timeouts = {});

// Reads the settings (the lock released before the service is contacted) and asks the service.
Result<std::string> format_markdown_task(LlmSettings& settings, std::string_view content,
                                         const RequestTimeouts& timeouts = {});

} // namespace velm::llm
