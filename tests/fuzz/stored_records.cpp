// Records the application keeps where other programs can write as well: the formatting service's
// settings and the speech account in the system credential store, and note-preferences.json in
// the configuration folder (its bytes as read). What each reader takes writes out and reads back
// equal. The first input byte picks the record.

#include "core/json_writer.hpp"
#include "core/unicode_text.hpp"
#include "dictation/credentials.hpp"
#include "fuzz_support.hpp"
#include "llm/llm_settings.hpp"
#include "notes/categories.hpp"

namespace {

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
    auto prefs = velm::notes::note_preferences_from_bytes(std::string(text));
    if (!prefs) {
        VELM_FUZZ_CHECK(prefs.error().code == "io");
        VELM_FUZZ_CHECK(!velm::is_valid_utf8(text));
        return;
    }
    // What a save writes (the atomic writer's layout) reads back as the same record.
    auto written = velm::dump_json(velm::notes::note_preferences_to_value(*prefs), velm::JsonLayout::pretty);
    VELM_FUZZ_CHECK(written.has_value());
    auto again = velm::notes::note_preferences_from_bytes(*written + "\n");
    VELM_FUZZ_CHECK(again.has_value() && *again == *prefs);
}

} // namespace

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

VELM_FUZZ_JSON_MUTATOR()
