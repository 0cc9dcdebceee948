// What a page sends reaches the command bodies only through the argument readers and the raw-header
// reader: each either hands over a value of the declared kind or rejects with a text, never throws.

#include "app/dispatcher.hpp"
#include "core/json_reader.hpp"
#include "fuzz_support.hpp"

#include <nlohmann/json.hpp>

namespace {

velm::shell::CommandCall make_call(velm::shell::Payload payload, velm::shell::Headers headers = {}) {
    return velm::shell::CommandCall{"fuzz_command", std::move(payload), std::move(headers), {"main"}, nullptr,
                                    velm::shell::Responder([](bool, velm::shell::AnswerValue) {})};
}

template <typename T> void check_rejection(const velm::app::ArgResult<T>& result) {
    if (!result)
        VELM_FUZZ_CHECK(!result.error().text.empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace velm::app;
    if (size == 0)
        return 0;
    auto text = velm::fuzz::as_text(data + 1, size - 1);
    if (data[0] & 1) {
        // Raw-body calls: "name: value" lines as the headers of the request.
        velm::shell::Headers headers;
        std::size_t start = 0;
        while (start < text.size()) {
            auto end = text.find('\n', start);
            std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
            if (auto colon = line.find(':'); colon != std::string_view::npos)
                headers.emplace(std::string(line.substr(0, colon)), std::string(line.substr(colon + 1)));
            if (end == std::string_view::npos)
                break;
            start = end + 1;
        }
        for (const char* name : {"x-velm-session-id", "x-velm-file-path", "x-velm-note-id", "X-Velm-Name"}) {
            auto value = read_raw_header(headers, name);
            if (value)
                for (unsigned char c : *value)
                    VELM_FUZZ_CHECK(c == '\t' || (c >= 0x20 && c <= 0x7e));
            else
                VELM_FUZZ_CHECK(value.error().code == "invalidPayload");
        }
        return 0;
    }
    // Page calls reach the dispatcher through the depth-limited reader.
    auto payload = velm::json::parse_json_value(text);
    if (!payload)
        return 0;
    auto call = make_call(std::move(*payload));
    for (const char* key : {"noteId", "content", "bytes", "enabled", "x", "limit"}) {
        check_rejection(arg_text(call, key));
        check_rejection(arg_optional_text(call, key));
        check_rejection(arg_bool(call, key));
        check_rejection(arg_f64(call, key));
        check_rejection(arg_u64(call, key));
        check_rejection(arg_bytes(call, key));
    }
    return 0;
}

VELM_FUZZ_JSON_MUTATOR()
