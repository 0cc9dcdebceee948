// config.json as the user (or a sync tool) may leave it: whatever the reader takes must write out
// and read back to the same record, and whatever it refuses must say where.

#include "core/app_config.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace velm;
    auto text = fuzz::as_text(data, size);
    auto config = app_config_from_json(text);
    if (!config) {
        VELM_FUZZ_CHECK(!config.error().code.empty());
        VELM_FUZZ_CHECK(!config.error().message.empty());
        if (config.error().code == "json")
            VELM_FUZZ_CHECK(fuzz::ends_with_position(config.error().message) ||
                            config.error().message.find("EOF") != std::string::npos ||
                            config.error().message.find("line") != std::string::npos);
        return 0;
    }
    for (auto layout : {ConfigLayout::compact, ConfigLayout::pretty}) {
        std::string written = serialize_app_config(*config, layout);
        auto again = app_config_from_json(written);
        VELM_FUZZ_CHECK(again.has_value());
        VELM_FUZZ_CHECK(serialize_app_config(*again, layout) == written);
    }
    return 0;
}

VELM_FUZZ_JSON_MUTATOR()
