#include "notes/note_rules.hpp"
#include "notes/uuid.hpp"

#include <gtest/gtest.h>
#include <regex>
#include <set>

namespace velm::notes {
namespace {

struct FileNameCase {
    const char* what;
    std::string title;
    std::string expected;
};

TEST(NoteFileName, SlugsFromTitles) {
    const std::string id = "0a1b";
    const std::string letters60(60, 'x');
    const std::string letters47(47, 'a');
    const std::vector<FileNameCase> cases = {
        {"spaces inside and around", "  Hello   World", "0a1b_Hello_World.md"},
        {"empty title", "", "0a1b.md"},
        {"white space only", " \t\u3000 ", "0a1b.md"},
        {"only separators", "///", "0a1b.md"},
        {"slashes and colons", "/:/:", "0a1b.md"},
        {"separator runs collapse", "a / b ** c", "0a1b_a_b_c.md"},
        {"control characters separate",
         "a\x01\x02"
         "b",
         "0a1b_a_b.md"},
        {"leading underscore is trimmed from the slug", "_word", "0a1b_word.md"},
        {"trailing separators vanish", "end?? ", "0a1b_end.md"},
        {"dots and dashes stay", "v1.2-final", "0a1b_v1.2-final.md"},
        {"CJK kept", "购物 清单", "0a1b_购物_清单.md"},
        {"48 characters at most", letters60, "0a1b_" + std::string(48, 'x') + ".md"},
        {"a separator at place 48 lets one more in", letters47 + " bcd", "0a1b_" + letters47 + "_b.md"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(note_file_name(id, c.title), c.expected) << c.what;
    }
    std::string cjk;
    for (int i = 0; i < 50; ++i)
        cjk += "字";
    std::string expected_slug;
    for (int i = 0; i < 48; ++i)
        expected_slug += "字";
    EXPECT_EQ(note_file_name(id, cjk), "0a1b_" + expected_slug + ".md");
}

TEST(NoteText, WordCountsAndPreviews) {
    struct Case {
        std::string text;
        std::uint64_t words;
        std::string preview;
    };
    const std::vector<Case> cases = {
        {"a b\tc", 3, "a b c"},
        {"hello world", 10, "hello world"},
        {"你好 世界", 4, "你好 世界"},
        {"  line one\n\nline two  ", 14, "line one line two"},
        {" \t\n\u00A0\u3000", 0, ""},
        {"", 0, ""},
        {std::string(81, 'a'), 81, std::string(80, 'a')},
        {"a\u2028b\u0085c", 3, "a b c"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(count_words(c.text), c.words) << c.text;
        EXPECT_EQ(note_preview(c.text), c.preview) << c.text;
    }
    std::string cjk;
    for (int i = 0; i < 90; ++i)
        cjk += "字";
    std::string eighty;
    for (int i = 0; i < 80; ++i)
        eighty += "字";
    EXPECT_EQ(note_preview(cjk), eighty);
}

TEST(NoteIdRule, AcceptsAndRefuses) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"abc", true},
        {"中文编号", true},
        {"550e8400-e29b-41d4-a716-446655440000", true},
        {std::string(128, 'a'), true},
        {std::string(129, 'a'), false},
        {"", false},
        {"abc.", false},
        {".", false},
        {"..", false},
        {" abc", false},
        {"abc\u3000", false},
        {"a/b", false},
        {"a\\b", false},
        {"a:b", false},
        {"a*b", false},
        {"a?b", false},
        {"a\x01"
         "b",
         false},
        {"a\u0085b", false},
        {".hidden", true},
    };
    for (const auto& [id, ok] : cases) {
        auto result = validate_note_id(id);
        EXPECT_EQ(result.has_value(), ok) << id;
        if (!result) {
            EXPECT_EQ(result.error().code, "unsafePath");
            EXPECT_EQ(result.error().message, "便签编号无效");
        }
    }
}

TEST(NoteIds, AreFreshLowerCaseVersion4UuidsThatPassTheIdRule) {
    const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 500; ++i) {
        std::string id = new_uuid_v4();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        EXPECT_TRUE(validate_note_id(id).has_value());
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 500u);
}

TEST(NoteNotFound, CarriesTheIdAsDetail) {
    AppError error = note_not_found("n1");
    EXPECT_EQ(error.code, "noteNotFound");
    EXPECT_EQ(error.message, "Note n1 was not found");
    EXPECT_EQ(error.details.at("noteId"), "n1");
}

TEST(NotePaths, JoinWithoutChecking) {
    EXPECT_EQ(note_file_path("/d", "a.md", ""), std::filesystem::path("/d/notes/a.md"));
    EXPECT_EQ(note_file_path("/d", "a.md", "Work"), std::filesystem::path("/d/notes/Work/a.md"));
    EXPECT_EQ(note_images_dir("/d", "n1"), std::filesystem::path("/d/images/n1"));
}

} // namespace
} // namespace velm::notes
