#include "llm/format_request.hpp"

#include "core/unicode_text.hpp"
#include "llm/completion.hpp"
#include "llm/curl_library.hpp"
#include "llm/llm_errors.hpp"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <pthread.h>
#include <ctime>

namespace velm::llm {

Result<void> check_format_input(std::string_view content) {
    if (trim_white_space(content).empty())
        return std::unexpected(errors::input_empty());
    if (content.size() > kMaxContentBytes || utf8_scalar_count(content) > kMaxContentChars)
        return std::unexpected(errors::input_too_large());
    return {};
}

namespace {

struct Transfer {
    const CurlApi* api = nullptr;
    CURL* curl = nullptr;
    bool headers_done = false;   // the final answer's status and headers are in
    std::optional<AppError> stop; // why a callback ended the transfer
    std::string body;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t length = size * count;
    std::string_view line(data, length);
    if (line != "\r\n" && line != "\n")
        return length;
    long status = 0;
    t->api->easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status <= 199 && status != 101)
        return length; // an interim answer; the final one follows
    t->headers_done = true;
    // Neither an error answer's body nor an announced oversize body is read at all.
    if (auto error = status_error(status)) {
        t->stop = std::move(error);
        return 0;
    }
    curl_off_t announced = -1;
    t->api->easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > static_cast<curl_off_t>(kMaxAnswerBodyBytes)) {
        t->stop = errors::invalid_response();
        return 0;
    }
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t length = size * count;
    if (t->body.size() + length > kMaxAnswerBodyBytes) {
        t->stop = errors::invalid_response();
        return 0;
    }
    t->body.append(data, length);
    return length;
}

struct CurlDeleter {
    const CurlApi* api;
    void operator()(CURL* curl) const { api->easy_cleanup(curl); }
};
struct HeaderListDeleter {
    const CurlApi* api;
    void operator()(curl_slist* list) const { api->slist_free_all(list); }
};

// A service that hangs up while the request is being written raises SIGPIPE in the writing
// thread, which would end the application. libcurl only guards against it when it may use signals
// (NOSIGNAL off), so the calling thread blocks it for the transfer and takes back any it caused.
class SigpipeGuard {
  public:
    SigpipeGuard() {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        m_was_pending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_set, &m_old);
    }
    ~SigpipeGuard() {
        if (!m_was_pending) {
            sigset_t pending;
            sigemptyset(&pending);
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                timespec none{0, 0};
                sigtimedwait(&m_set, nullptr, &none);
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

  private:
    sigset_t m_set;
    sigset_t m_old;
    bool m_was_pending = false;
};

// Overwrites a buffer that held the key before it is freed.
void wipe(std::string& text) {
    std::fill(text.begin(), text.end(), '\0');
    text.clear();
}

} // namespace

Result<std::string> request_completion(const StoredConfig& config, std::string_view content,
                                       const RequestTimeouts& timeouts) {
    return request_completion(system_curl(), config, content, timeouts);
}

Result<std::string> request_completion(CurlLibrary& library, const StoredConfig& config, std::string_view content,
                                       const RequestTimeouts& timeouts) {
    // Without libcurl no client can be built: the same answer as a client libcurl refuses to make.
    const CurlApi* api = library.get();
    if (api == nullptr)
        return std::unexpected(errors::client_failed());
    std::unique_ptr<CURL, CurlDeleter> curl(api->easy_init(), CurlDeleter{api});
    if (!curl)
        return std::unexpected(errors::client_failed());

    std::string body = VELM_TRY(build_request_body(config, content));
    std::string url = config.base_url + "/chat/completions";

    std::string authorization = "Authorization: Bearer " + config.api_key;
    curl_slist* list = api->slist_append(nullptr, "Content-Type: application/json");
    if (list != nullptr) {
        curl_slist* next = api->slist_append(list, authorization.c_str());
        list = next == nullptr ? (api->slist_free_all(list), nullptr) : next;
    }
    if (list != nullptr) {
        // Sent as one request: no "Expect: 100-continue" round trip before the body.
        curl_slist* next = api->slist_append(list, "Expect:");
        list = next == nullptr ? (api->slist_free_all(list), nullptr) : next;
    }
    wipe(authorization);
    if (list == nullptr)
        return std::unexpected(errors::client_failed());
    std::unique_ptr<curl_slist, HeaderListDeleter> headers(list, HeaderListDeleter{api});

    Transfer transfer;
    transfer.api = api;
    transfer.curl = curl.get();
    CURL* h = curl.get();
    bool configured = api->easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
                      api->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
                      api->easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
                      api->easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                      api->easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count())) ==
                          CURLE_OK &&
                      api->easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.total.count())) == CURLE_OK &&
                      api->easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
                      api->easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
                      api->easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
                      api->easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK &&
                      api->easy_setopt(h, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK &&
                      api->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) ==
                          CURLE_OK &&
                      api->easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK &&
                      api->easy_setopt(h, CURLOPT_HEADERDATA, &transfer) == CURLE_OK &&
                      api->easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK &&
                      api->easy_setopt(h, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
    // libcurl reads no trust-store variable itself; SSL_CERT_FILE names the file to trust instead of
    // the system store, as for the rest of the application.
    if (const char* ca_file = std::getenv("SSL_CERT_FILE"); configured && ca_file != nullptr && *ca_file != '\0')
        configured = api->easy_setopt(h, CURLOPT_CAINFO, ca_file) == CURLE_OK &&
                     api->easy_setopt(h, CURLOPT_CAPATH, nullptr) == CURLE_OK;
    if (!configured)
        return std::unexpected(errors::client_failed());

    CURLcode rc;
    {
        SigpipeGuard guard;
        rc = api->easy_perform(h);
    }
    if (transfer.stop)
        return std::unexpected(std::move(*transfer.stop));
    if (rc != CURLE_OK) {
        // The transport's own reason may name the host or worse; the page gets a fixed text.
        if (!transfer.headers_done)
            return std::unexpected(rc == CURLE_OPERATION_TIMEDOUT ? errors::timeout() : errors::connection_failed());
        return std::unexpected(errors::read_failed());
    }
    if (!transfer.headers_done) {
        long status = 0;
        api->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        if (auto error = status_error(status))
            return std::unexpected(std::move(*error));
    }
    return parse_completion(transfer.body, content);
}

Result<std::string> format_markdown_task(LlmSettings& settings, std::string_view content,
                                         const RequestTimeouts& timeouts) {
    auto config = VELM_TRY(settings_for_request(settings));
    auto answer = request_completion(config, content, timeouts);
    wipe(config.api_key);
    return answer;
}

} // namespace velm::llm
