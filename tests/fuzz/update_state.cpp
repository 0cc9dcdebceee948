// The update state file, which other writers share with the helper: whatever the reader takes
// must write out and read back to the same record; loading never changes the file (a broken one is
// only replaced by the next save), and a save leaves the record it was given and no temporary file.

#include "fuzz_support.hpp"
#include "updater/state_file.hpp"

namespace fs = std::filesystem;

namespace {
fs::path g_root;

std::string file_text(const fs::path& path) {
    auto entries = velm::fuzz::snapshot(path.parent_path());
    auto it = entries.find(path.string());
    VELM_FUZZ_CHECK(it != entries.end() && it->second.starts_with("file:"));
    return it->second.substr(5);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_root = velm::fuzz::make_fuzz_root("update-state");
    return 0;
}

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

    const fs::path folder = g_root / "state";
    std::error_code ec;
    fs::remove_all(folder, ec);
    HelperArgs args;
    args.state_path = folder / "update-state.json";
    args.current_version = "1.2.0";
    args.target_version = "1.3.0";
    velm::fuzz::write_file(args.state_path, text);
    auto before = velm::fuzz::snapshot(g_root);
    UpdateStateDto loaded = load_update_state(args);
    VELM_FUZZ_CHECK(velm::fuzz::snapshot(g_root) == before);
    UpdateStateDto expected = parsed ? *parsed : fresh_update_state(args);
    expected.current_version = args.current_version;
    if (!expected.latest_version)
        expected.latest_version = args.target_version;
    VELM_FUZZ_CHECK(loaded == expected);

    VELM_FUZZ_CHECK(save_update_state(args.state_path, loaded).has_value());
    std::string saved = file_text(args.state_path);
    VELM_FUZZ_CHECK(saved == state_to_json(loaded).dump(2) + "\n");
    auto reread = parse_update_state(saved);
    VELM_FUZZ_CHECK(reread.has_value() && *reread == loaded);
    VELM_FUZZ_CHECK(velm::fuzz::snapshot(folder).size() == 1); // no temporary file left
    return 0;
}
