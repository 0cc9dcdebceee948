// mcp-settings.json as a user or a sync tool may leave it. The real start-up reads it from a
// configuration folder: a refused file is reported in the status and left exactly as it is; an
// accepted one, written out again the way switching writes it, reads back to the same switch.

#include "core/atomic_file.hpp"
#include "fuzz_support.hpp"
#include "mcp/mcp_state.hpp"

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {
fs::path g_root;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_root = velm::fuzz::make_fuzz_root("mcp-settings");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace velm::mcp;
    auto text = velm::fuzz::as_text(data, size);
    auto parsed = parse_mcp_settings(text);
    if (!parsed) {
        VELM_FUZZ_CHECK(parsed.error().code == "json");
        VELM_FUZZ_CHECK(!parsed.error().message.empty());
    }

    const fs::path config = g_root / "config";
    const fs::path file = config / std::string(k_settings_file_name);
    std::error_code ec;
    fs::remove_all(config, ec);
    velm::fuzz::write_file(file, text);

    // A file that switches the server on would start a real listener; the reading is the same.
    if (!parsed || !*parsed) {
        auto before = velm::fuzz::snapshot(g_root);
        auto state = std::make_shared<McpState>();
        state->host.resolve_config_dir = [&] { return velm::Result<fs::path>(config); };
        state->host.executable_path = [] { return velm::Result<fs::path>(fs::path("/usr/bin/velm-jotleaf")); };
        auto status = mcp_get_status(state);
        VELM_FUZZ_CHECK(status.has_value());
        VELM_FUZZ_CHECK(!status->enabled && !status->running);
        VELM_FUZZ_CHECK(status->error.has_value() == !parsed.has_value());
        VELM_FUZZ_CHECK(velm::fuzz::snapshot(g_root) == before);
        if (!parsed)
            return 0;
        // Switching off writes the file through the atomic writer, then it reads back the same.
        auto off = mcp_set_enabled(state, false);
        VELM_FUZZ_CHECK(off.has_value() && !off->enabled && !off->error);
    } else {
        VELM_FUZZ_CHECK(velm::write_json_atomic(file, nlohmann::json{{"enabled", *parsed}}).has_value());
    }
    auto written = velm::fuzz::snapshot(config).at(file.string());
    VELM_FUZZ_CHECK(written.starts_with("file:"));
    auto again = parse_mcp_settings(std::string_view(written).substr(5));
    VELM_FUZZ_CHECK(again.has_value() && *again == *parsed);
    VELM_FUZZ_CHECK(written.substr(5) == mcp_settings_text(*parsed));
    // Nothing but the settings file is left in the folder (no temporary file).
    VELM_FUZZ_CHECK(velm::fuzz::snapshot(config).size() == 1);
    return 0;
}
