// mcp-settings.json as a user or a sync tool may leave it, as the start-up reads its bytes: a
// refused file is a "json" error with a message for the status; an accepted one, written out again
// the way switching writes it (the atomic writer's layout), is the settings text and reads back to
// the same switch.

#include "core/json_writer.hpp"
#include "fuzz_support.hpp"
#include "mcp/mcp_state.hpp"

#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace velm::mcp;
    auto text = velm::fuzz::as_text(data, size);
    auto parsed = parse_mcp_settings(text);
    if (!parsed) {
        VELM_FUZZ_CHECK(parsed.error().code == "json");
        VELM_FUZZ_CHECK(!parsed.error().message.empty());
        return 0;
    }
    auto written = velm::dump_json(nlohmann::json{{"enabled", *parsed}}, velm::JsonLayout::pretty);
    VELM_FUZZ_CHECK(written.has_value());
    *written += '\n';
    VELM_FUZZ_CHECK(*written == mcp_settings_text(*parsed));
    auto again = parse_mcp_settings(*written);
    VELM_FUZZ_CHECK(again.has_value() && *again == *parsed);
    return 0;
}

VELM_FUZZ_JSON_MUTATOR()
