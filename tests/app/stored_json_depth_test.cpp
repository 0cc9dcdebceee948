// Every store and peer answer read from JSON text is held to the readers' one depth limit: a value
// nested up to it reads as before, one container more is refused with the reader's own failure,
// and a value 200,000 deep the same way, without exhausting the stack.

#include "core/app_config.hpp"
#include "core/deep_json.hpp"
#include "core/json_reader.hpp"
#include "core/note_index.hpp"
#include "core/paths.hpp"
#include "core/test_support.hpp"
#include "dictation/credentials.hpp"
#include "llm/completion.hpp"
#include "llm/llm_settings.hpp"
#include "mcp/mcp_state.hpp"
#include "notes/capture_documents.hpp"
#include "notes/categories.hpp"
#include "updater/state_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace velm::app {
namespace {

using test::Nest;

// A reader's verdict on a text: empty when it read, else why not.
using Reader = std::function<std::string(const std::string&)>;

template <typename T> std::string verdict(const Result<T>& r) { return r ? "" : r.error().message; }
template <typename T> std::string verdict(const std::optional<T>& r) { return r ? "" : "refused"; }

struct StoredReader {
    const char* what;
    std::string record; // a valid text of the record, as its writer writes it
    Reader read;
    std::string refusal; // how the refusal begins: the place of the bracket, or the reader's own word
};

// The record with one more member ahead of the others, holding `value`.
std::string with_member(const std::string& record, const std::string& value) {
    auto open = record.find('{');
    std::string rest = record.substr(open + 1);
    bool empty = rest.find_first_not_of(" \n\t}") == std::string::npos;
    return record.substr(0, open + 1) + "\"zzNested\":" + value + (empty ? "" : ",") + rest;
}

TEST(StoredJsonDepth, EveryStoreAndAnswerStopsAtTheOneLimit) {
    test::TempDir dir;
    dictation::Credentials credentials{"app", "key", "secret"};
    llm::StoredConfig llm_config{"https://api.example.com/v1", "model-1", "sk-abcdefgh"};
    updater::UpdateStateDto update;
    update.current_version = "1.2.0";
    notes::CaptureDocument capture;
    capture.schema_version = 1;
    capture.revision = 1;
    capture.image = notes::CaptureImage{"images/n/capture.png", 10, 10};
    const std::string positioned = "recursion limit exceeded at line ";
    const std::vector<StoredReader> readers = {
        {"config.json", serialize_app_config(fresh_app_config("/data"), ConfigLayout::pretty),
         [](const std::string& t) { return verdict(app_config_from_json(t)); }, positioned},
        {"config.json, the data folder only", R"({"dataDir":"/data"})",
         [](const std::string& t) { return verdict(partial_config_from_json(t)); }, positioned},
        {"metadata.json", R"({"notes":[],"order":[]})", [](const std::string& t) { return verdict(read_metadata_text(t)); },
         positioned},
        {"capture.json", notes::capture_document_to_value(capture).dump(2),
         [](const std::string& t) { return verdict(json::read_json_text<notes::CaptureDocument>(t)); }, positioned},
        // A damaged file reads as no preference.
        {"note-preferences.json", R"({"lastNoteCategory":"Work"})",
         [&dir](const std::string& t) {
             std::ofstream(dir / notes::kNotePreferencesFileName, std::ios::binary | std::ios::trunc) << t;
             auto prefs = notes::load_note_preferences(dir.path());
             return prefs && prefs->last_note_category == "Work" ? "" : "forgotten";
         },
         "forgotten"},
        {"mcp-settings.json", R"({"enabled":true})", [](const std::string& t) { return verdict(mcp::parse_mcp_settings(t)); },
         positioned},
        {"update state", updater::state_to_json(update).dump(2),
         [](const std::string& t) { return verdict(updater::parse_update_state(t)); }, "refused"},
        {"speech account", *dictation::serialize_credentials(credentials),
         [](const std::string& t) { return verdict(dictation::parse_credentials(t)); }, "refused"},
        {"formatting service settings", *llm::serialize_stored_config(llm_config),
         [](const std::string& t) { return verdict(llm::parse_stored_config(t)); }, "排版配置已损坏，请重新保存"},
    };
    const std::size_t limit = json::kMaxJsonDepth;
    for (const auto& reader : readers) {
        SCOPED_TRACE(reader.what);
        ASSERT_EQ(reader.read(reader.record), "") << reader.record;
        for (Nest kind : {Nest::arrays, Nest::objects}) {
            SCOPED_TRACE(test::nest_name(kind));
            // The record's own object is the first container.
            // Read, or refused for what the member is (some stores know every member they hold).
            std::string at_limit = reader.read(with_member(reader.record, test::nested_json(limit - 1, kind)));
            EXPECT_FALSE(at_limit.starts_with(reader.refusal)) << at_limit;
            for (std::size_t depth : {limit, std::size_t{200000}}) {
                std::string refused = reader.read(with_member(reader.record, test::nested_json(depth, kind)));
                EXPECT_TRUE(refused.starts_with(reader.refusal)) << refused;
            }
        }
    }
}

// The chat service's answer is read as it streams past, without a tree; it is held to the same
// limit: an answer nested past it is an invalid answer.
TEST(StoredJsonDepth, TheChatAnswerStopsAtTheOneLimit) {
    const std::string text = "Hello";
    auto answer = [&](const std::string& extra) {
        return R"({"zzNested":)" + extra +
               R"(,"choices":[{"finish_reason":"stop","message":{"role":"assistant","content":"Hello"}}]})";
    };
    for (Nest kind : {Nest::arrays, Nest::objects}) {
        SCOPED_TRACE(test::nest_name(kind));
        EXPECT_EQ(llm::parse_completion(answer(test::nested_json(json::kMaxJsonDepth - 1, kind)), text), text);
        for (std::size_t depth : {json::kMaxJsonDepth, std::size_t{200000}}) {
            auto refused = llm::parse_completion(answer(test::nested_json(depth, kind)), text);
            ASSERT_FALSE(refused) << depth;
            EXPECT_EQ(refused.error().code, "llmInvalidResponse");
        }
    }
}

} // namespace
} // namespace velm::app
