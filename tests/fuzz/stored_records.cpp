// Records the application keeps where other programs can write as well: the formatting service's
// settings and the speech account in the system credential store, and note-preferences.json in
// the configuration folder. What each reader takes writes out and reads back equal; the
// preferences file is never changed by reading it. The first input byte picks the record.

#include "dictation/credentials.hpp"
#include "fuzz_support.hpp"
#include "llm/llm_settings.hpp"
#include "notes/categories.hpp"

namespace fs = std::filesystem;

namespace {
fs::path g_root;

void formatting_settings(std::string_view text) {
    auto config = velm::llm::parse_stored_config(text);
    if (!config) {
        VELM_FUZZ_CHECK(config.error().code == "llmConfigCorrupt");
        return;
    }
    auto written = velm::llm::serialize_stored_config(*config);
    VELM_FUZZ_CHECK(written.has_value()); // what was stored within the rules can be stored again
    auto again = velm::llm::parse_stored_config(*written);
    VELM_FUZZ_CHECK(again.has_value() && *again == *config);
}

void speech_account(std::string_view text) {
    auto credentials = velm::dictation::parse_credentials(text);
    if (!credentials)
        return;
    auto written = velm::dictation::serialize_credentials(*credentials);
    VELM_FUZZ_CHECK(written.has_value());
    auto again = velm::dictation::parse_credentials(*written);
    VELM_FUZZ_CHECK(again.has_value() && *again == *credentials);
}

void note_preferences(std::string_view text) {
    const fs::path config = g_root / "config";
    std::error_code ec;
    fs::remove_all(config, ec);
    velm::fuzz::write_file(config / std::string(velm::notes::kNotePreferencesFileName), text);
    auto before = velm::fuzz::snapshot(g_root);
    auto prefs = velm::notes::load_note_preferences(config);
    VELM_FUZZ_CHECK(velm::fuzz::snapshot(g_root) == before);
    if (!prefs) {
        VELM_FUZZ_CHECK(prefs.error().code == "io");
        return;
    }
    VELM_FUZZ_CHECK(velm::notes::save_note_preferences(config, *prefs).has_value());
    auto again = velm::notes::load_note_preferences(config);
    VELM_FUZZ_CHECK(again.has_value() && *again == *prefs);
    VELM_FUZZ_CHECK(velm::fuzz::snapshot(config).size() == 1); // no temporary file left
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_root = velm::fuzz::make_fuzz_root("stored-records");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    if (size == 0)
        return 0;
    std::string_view text = velm::fuzz::as_text(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        formatting_settings(text);
        break;
    case 1:
        speech_account(text);
        break;
    default:
        note_preferences(text);
        break;
    }
    return 0;
}
