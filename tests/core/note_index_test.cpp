#include "core/note_index.hpp"
#include "core/test_support.hpp"

#include <gtest/gtest.h>

namespace velm {
namespace {
using namespace std::chrono;

UtcTime at(const char* text) { return *parse_rfc3339(text); }

TEST(Rfc3339, WritesFewestFractionDigits) {
    const std::pair<UtcTime, const char*> cases[] = {
        {UtcTime{}, "1970-01-01T00:00:00Z"},
        {UtcTime{seconds(1765830649)}, "2025-12-15T20:30:49Z"},
        {UtcTime{seconds(1) + milliseconds(500)}, "1970-01-01T00:00:01.500Z"},
        {UtcTime{seconds(1) + microseconds(123456)}, "1970-01-01T00:00:01.123456Z"},
        {UtcTime{seconds(1) + microseconds(1000)}, "1970-01-01T00:00:01.001Z"},
        {UtcTime{seconds(1) + nanoseconds(1)}, "1970-01-01T00:00:01.000000001Z"},
        {UtcTime{seconds(-1)}, "1969-12-31T23:59:59Z"},
        {UtcTime{seconds(951782400)}, "2000-02-29T00:00:00Z"},
    };
    for (const auto& [time, text] : cases) {
        EXPECT_EQ(format_rfc3339(time), text);
        EXPECT_EQ(at(text), time) << text;
    }
}

TEST(Rfc3339, ReadsAnyOffsetAndRefusesBadText) {
    EXPECT_EQ(at("2024-03-01T08:00:00+08:00"), at("2024-03-01T00:00:00Z"));
    EXPECT_EQ(at("2024-02-29T19:30:00-05:30"), at("2024-03-01T01:00:00Z"));
    EXPECT_EQ(at("2024-03-01 00:00:00.1234567891z"), at("2024-03-01T00:00:00.123456789Z"));
    const std::pair<const char*, const char*> bad[] = {
        {"2024-03-01", "premature end of input"},
        {"2024-03-01T00:00:00", "premature end of input"},
        {"2024-03-01X00:00:00Z", "input contains invalid characters"},
        {"2024-03-01T00:00:00Zjunk", "trailing input"},
        {"2023-02-29T00:00:00Z", "input is out of range"},
        {"2024-13-01T00:00:00Z", "input is out of range"},
        {"2024-01-01T24:00:00Z", "input is out of range"},
        {"", "premature end of input"},
    };
    for (const auto& [text, message] : bad) {
        auto r = parse_rfc3339(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().message, message) << text;
    }
    EXPECT_EQ(format_utc_stamp(at("2026-12-05T07:08:09.5Z")), "20261205070809");
    EXPECT_EQ(format_rfc1123(at("2026-12-15T20:30:49Z")), "Tue, 15 Dec 2026 20:30:49 GMT");
}

constexpr const char* kEntry = R"({"id": "a", "title": "T", "fileName": "a_t.md", "category": "Work",
  "createdAt": "2024-01-01T00:00:00Z", "updatedAt": "2024-01-02T00:00:00.5+01:00", "wordCount": 3,
  "preview": "p"})";

TEST(NoteIndexRead, ObjectAndPositionalForms) {
    auto index = read_metadata_text(std::string(R"({"notes": [)") + kEntry + R"(], "noteOrder": null})");
    ASSERT_TRUE(index) << index.error().message;
    ASSERT_EQ(index->notes.size(), 1u);
    const auto& n = index->notes[0];
    EXPECT_EQ(n.file_name, "a_t.md");
    EXPECT_EQ(n.category, "Work");
    EXPECT_EQ(format_rfc3339(n.updated_at), "2024-01-01T23:00:00.500Z");
    EXPECT_EQ(n.word_count, 3u);
    EXPECT_FALSE(index->note_order);

    auto positional = read_metadata_text(
        R"([[["b", "", "b.md", "", "2024-01-01T00:00:00Z", "2024-01-01T00:00:00Z", 0, ""]], ["b"]])");
    ASSERT_TRUE(positional) << positional.error().message;
    EXPECT_EQ(positional->notes[0].id, "b");
    EXPECT_EQ(positional->note_order, std::vector<std::string>{"b"});

    auto no_category = note_metadata_from_json(
        R"({"id": "c", "title": "", "fileName": "c.md", "createdAt": "2024-01-01T00:00:00Z",
            "updatedAt": "2024-01-01T00:00:00Z", "wordCount": 0, "preview": "", "extra": {"x": [1]}})");
    ASSERT_TRUE(no_category) << no_category.error().message;
    EXPECT_EQ(no_category->category, "");

    auto request = save_note_request_from_value(nlohmann::json::parse(R"(["t", "c"])"));
    ASSERT_TRUE(request);
    EXPECT_EQ(*request, (SaveNoteRequest{"t", "c", ""}));
}

TEST(NoteIndexRead, Failures) {
    const std::pair<std::string, const char*> cases[] = {
        {R"({"noteOrder": []})", "missing field `notes` at line 1 column 17"},
        {R"({"notes": [], "notes": []})", "duplicate field `notes` at line 1 column 21"},
        {R"({"notes": [{"id": "a"}]})", "missing field `title` at line 1 column 22"},
        {R"({"notes": [["a", "t"]]})", "invalid length 2, expected struct NoteMetadata with 8 elements at line 1 column 21"},
        {R"([])", "invalid length 0, expected struct MetadataFile with 2 elements at line 1 column 2"},
        {R"({"notes": {}})", "invalid type: map, expected a sequence at line 1 column 10"},
        {R"({"notes": ["x"]})", "invalid type: string \"x\", expected struct NoteMetadata at line 1 column 14"},
        {R"({"notes": [], "noteOrder": [1]})", "invalid type: integer `1`, expected a string at line 1 column 29"},
        {R"({"notes": [["a","t","f","c","yesterday","2024-01-01T00:00:00Z",1,"p"]]})",
         "input contains invalid characters at line 1 column 39"},
        {R"({"notes": [["a","t","f","c",5,"2024-01-01T00:00:00Z",1,"p"]]})",
         "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 column 29"},
        {R"({"notes": [["a","t","f","c","2024-01-01T00:00:00Z","2024-01-01T00:00:00Z",-1,"p"]]})",
         "invalid value: integer `-1`, expected u64 at line 1 column 76"},
    };
    for (const auto& [text, message] : cases) {
        auto r = read_metadata_text(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().code, "json");
        EXPECT_EQ(r.error().message, message) << text;
    }
    EXPECT_EQ(save_note_request_from_value(nlohmann::json::parse(R"({"title": "t"})")).error().message,
              "missing field `content`");
    EXPECT_EQ(save_note_request_from_value(nlohmann::json::parse(R"({"title": 1, "content": ""})")).error().message,
              "invalid type: integer `1`, expected a string");
    EXPECT_EQ(save_note_request_from_json(R"({"title": "a", "content": "", "title": "b"})").error().message,
              "duplicate field `title` at line 1 column 37");
}

TEST(NoteIndexFile, ReadsWholeFileAsUtf8) {
    test::TempDir dir;
    test::write_text(dir / "metadata.json", "{\"notes\": []}\n");
    EXPECT_TRUE(read_metadata_file(dir / "metadata.json"));
    test::write_text(dir / "bad.json", "{\"notes\": [\xff]}");
    auto bad = read_metadata_file(dir / "bad.json");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, "io");
    auto missing = read_metadata_file(dir / "missing.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

TEST(NoteIndexWrite, KeyOrderAndLayout) {
    NoteMetadata m{"id1", "标题 \"x\"", "id1_t.md", "", at("2024-01-01T00:00:00Z"), at("2024-01-01T00:00:00.25Z"),
                   7, "line\tone"};
    EXPECT_EQ(note_metadata_to_value(m).dump(),
              R"({"id":"id1","title":"标题 \"x\"","fileName":"id1_t.md","category":"","createdAt":"2024-01-01T00:00:00Z",)"
              R"("updatedAt":"2024-01-01T00:00:00.250Z","wordCount":7,"preview":"line\tone"})");
    Note note{"id1", "t", "f.md", "c", UtcTime{}, UtcTime{}, 1, "body"};
    EXPECT_EQ(note_response(note),
              R"({"id":"id1","title":"t","fileName":"f.md","category":"c","createdAt":"1970-01-01T00:00:00Z",)"
              R"("updatedAt":"1970-01-01T00:00:00Z","wordCount":1,"content":"body"})");
    EXPECT_EQ(metadata_file_to_value(MetadataFile{}).dump(2), "{\n  \"notes\": []\n}");
    MetadataFile with_order{{m}, std::vector<std::string>{"id1"}};
    auto round = read_metadata_text(metadata_file_to_value(with_order).dump(2));
    ASSERT_TRUE(round);
    EXPECT_EQ(*round, with_order);
}

} // namespace
} // namespace velm

#include <sys/stat.h>

namespace velm {
namespace {
TEST(NoteIndexFile, SpecialFilesFailInsteadOfHanging) {
    test::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "metadata.json").c_str(), 0600), 0);
    auto pipe = read_metadata_file(dir / "metadata.json");
    ASSERT_FALSE(pipe);
    EXPECT_EQ(pipe.error().code, "io");
    auto folder = read_metadata_file(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message, "Is a directory (os error 21)");
}
} // namespace
} // namespace velm
