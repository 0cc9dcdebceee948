// The update state file, which other writers share with the helper: whatever the reader takes
// must write out and read back to the same record; what the helper loads from the file's bytes is
// that record with its versions filled in (a broken file is a fresh record), and what a save would
// write is the record's own text, which reads back the same.

#include "core/json_writer.hpp"
#include "fuzz_support.hpp"
#include "updater/state_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace velm::updater;
    auto text = velm::fuzz::as_text(data, size);
    auto parsed = parse_update_state(text);
    if (parsed) {
        std::string written = state_to_json(*parsed).dump(2) + "\n";
        auto again = parse_update_state(written);
        VELM_FUZZ_CHECK(again.has_value());
        VELM_FUZZ_CHECK(*again == *parsed);
        VELM_FUZZ_CHECK(state_to_json(*again).dump(2) + "\n" == written);
    }

    HelperArgs args;
    args.state_path = "/nonexistent/update-state.json";
    args.current_version = "1.2.0";
    args.target_version = "1.3.0";
    UpdateStateDto loaded = update_state_from_text(args, std::string(text));
    UpdateStateDto expected = parsed ? *parsed : fresh_update_state(args);
    expected.current_version = args.current_version;
    if (!expected.latest_version)
        expected.latest_version = args.target_version;
    VELM_FUZZ_CHECK(loaded == expected);
    VELM_FUZZ_CHECK(update_state_from_text(args, std::nullopt) == fresh_update_state(args));

    // The bytes save_update_state writes (the atomic writer's layout), read back.
    auto saved = velm::dump_json(state_to_json(loaded), velm::JsonLayout::pretty);
    VELM_FUZZ_CHECK(saved.has_value());
    *saved += '\n';
    VELM_FUZZ_CHECK(*saved == state_to_json(loaded).dump(2) + "\n");
    auto reread = parse_update_state(*saved);
    VELM_FUZZ_CHECK(reread.has_value() && *reread == loaded);
    return 0;
}

VELM_FUZZ_JSON_MUTATOR()
