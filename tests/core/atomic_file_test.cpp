#include "core/atomic_file.hpp"
#include "core/test_support.hpp"

#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace velm {
namespace {
namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

TEST(WriteJsonAtomic, LayoutAndFolders) {
    test::TempDir dir;
    nlohmann::ordered_json value = {{"b", "中文 \"q\" \\ \x01\t/"}, {"a", nlohmann::ordered_json::array()},
                                    {"n", {{"x", 0.25}, {"y", 1.0}}}, {"e", nlohmann::ordered_json::object()}};
    fs::path target = dir / "new" / "deeper" / "state.json";
    ASSERT_TRUE(write_json_atomic(target, value));
    EXPECT_EQ(read_text(target), "{\n  \"b\": \"中文 \\\"q\\\" \\\\ \\u0001\\t/\",\n  \"a\": [],\n  \"n\": {\n"
                                 "    \"x\": 0.25,\n    \"y\": 1.0\n  },\n  \"e\": {}\n}\n");
    EXPECT_FALSE(fs::exists(dir / "new" / "deeper" / "state.json.tmp"));
}

TEST(WriteJsonAtomic, StaleTemporaryFileIsReused) {
    test::TempDir dir;
    write_text(dir / "config.json", "{\"old\": true}\n");
    write_text(dir / "config.json.tmp", "half a write from last time, much longer than the new text");
    ASSERT_TRUE(write_json_atomic(dir / "config.json", nlohmann::json{{"new", 1}}));
    EXPECT_EQ(read_text(dir / "config.json"), "{\n  \"new\": 1\n}\n");
    EXPECT_FALSE(fs::exists(dir / "config.json.tmp"));
}

TEST(WriteJsonAtomic, FailuresLeaveTheTargetIntact) {
    test::TempDir dir;
    // A rename refused: the target is a folder that is not empty.
    write_text(dir / "busy.json" / "inside", "x");
    auto refused = write_json_atomic(dir / "busy.json", nlohmann::json{{"v", 2}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "io");
    EXPECT_NE(refused.error().message.find("(os error "), std::string::npos);
    // What the failed write made goes with it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "busy.json.tmp")));
    EXPECT_TRUE(fs::exists(dir / "busy.json" / "inside"));

    // A text that is not UTF-8 cannot be serialised: "json", the old content stays.
    write_text(dir / "t.json", "{\"ok\": 1}\n");
    auto bad = write_json_atomic(dir / "t.json", nlohmann::json{{"v", std::string("\xff")}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, "json");
    EXPECT_EQ(read_text(dir / "t.json"), "{\"ok\": 1}\n");

    // The parent cannot be created because a file stands in its place.
    write_text(dir / "file", "x");
    auto no_parent = write_json_atomic(dir / "file" / "x.json", nlohmann::json::object());
    ASSERT_FALSE(no_parent);
    EXPECT_EQ(no_parent.error().code, "io");
}

// The temporary name is a fixed one in a folder that other programs (a sync tool, a hand) write
// to as well: whatever stands there, the new text goes to a file of our own, nothing the name
// points at is truncated or written, and a pipe there never blocks the write.
TEST(WriteJsonAtomic, WhateverStandsAtTheTemporaryNameIsNotWrittenThrough) {
    struct Planted {
        const char* what;
        std::function<void(const fs::path& temp, const fs::path& outside)> plant;
    };
    const std::vector<Planted> planted = {
        {"link to a file outside", [](const fs::path& temp, const fs::path& outside) {
             fs::create_symlink(outside, temp);
         }},
        {"link to a missing file outside", [](const fs::path& temp, const fs::path& outside) {
             fs::create_symlink(outside.parent_path() / "made-through-the-link", temp);
         }},
        {"hard link to a file outside", [](const fs::path& temp, const fs::path& outside) {
             fs::create_hard_link(outside, temp);
         }},
        {"pipe", [](const fs::path& temp, const fs::path&) { ASSERT_EQ(::mkfifo(temp.c_str(), 0600), 0); }},
    };
    for (const auto& p : planted) {
        SCOPED_TRACE(p.what);
        test::TempDir dir;
        fs::path outside = dir / "outside" / "victim.txt";
        write_text(outside, "keep me");
        fs::path target = dir / "store" / "config.json";
        write_text(target, "{\"old\": true}\n");
        p.plant(json_temp_path(target), outside);

        // A write that blocked on the pipe would never answer; the guard only keeps the suite going.
        auto done = std::make_shared<std::promise<Result<>>>();
        auto answer = done->get_future();
        std::thread([done, target] { done->set_value(write_json_atomic(target, nlohmann::json{{"new", 1}})); })
            .detach();
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the write blocked";
        auto written = answer.get();
        ASSERT_TRUE(written) << written.error().message;
        EXPECT_EQ(read_text(target), "{\n  \"new\": 1\n}\n");
        EXPECT_EQ(read_text(outside), "keep me");
        EXPECT_FALSE(fs::exists(dir / "outside" / "made-through-the-link"));
        EXPECT_FALSE(fs::exists(fs::symlink_status(json_temp_path(target))));
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 1u);
    }

    // A folder there cannot be replaced: the write fails and the target keeps its text.
    test::TempDir dir;
    write_text(dir / "config.json", "{\"old\": true}\n");
    fs::create_directories(dir / "config.json.tmp");
    auto refused = write_json_atomic(dir / "config.json", nlohmann::json{{"new", 1}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "io");
    EXPECT_EQ(read_text(dir / "config.json"), "{\"old\": true}\n");
}

TEST(WriteJsonAtomic, TemporaryNames) {
    EXPECT_EQ(json_temp_path("/c/config.json"), fs::path("/c/config.json.tmp"));
    EXPECT_EQ(json_temp_path("/c/"), fs::path("/c/state.json.tmp"));
    EXPECT_EQ(json_temp_path("/c/\xff.json"), fs::path("/c/state.json.tmp"));
}

TEST(WriteJsonAtomic, ConcurrentWritersOfOneTargetTakeTurns) {
    test::TempDir dir;
    fs::path target = dir / "shared.json";
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            nlohmann::json value = {{"writer", t}, {"payload", std::string(4096, static_cast<char>('a' + t))}};
            for (int i = 0; i < 30; ++i)
                if (!write_json_atomic(target, value))
                    ++failures;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    auto parsed = nlohmann::json::parse(read_text(target));
    int writer = parsed["writer"];
    EXPECT_EQ(parsed["payload"], std::string(4096, static_cast<char>('a' + writer)));
    EXPECT_FALSE(fs::exists(dir / "shared.json.tmp"));
}

TEST(WriteFileAtomic, HiddenTemporaryAndNoReplace) {
    test::TempDir dir;
    ASSERT_TRUE(write_file_atomic(dir / "img.png", std::string_view("first")));
    auto again = write_file_atomic(dir / "img.png", std::string_view("second"), ReplaceExisting::no);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "File exists (os error 17)");
    EXPECT_EQ(read_text(dir / "img.png"), "first");
    ASSERT_TRUE(write_file_atomic(dir / "img.png", std::string_view("third")));
    EXPECT_EQ(read_text(dir / "img.png"), "third");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

} // namespace
} // namespace velm

#include "core/json_writer.hpp"

namespace velm {
namespace {
TEST(JsonNumberText, ShortestFormThatReadsBack) {
    const std::pair<double, const char*> cases[] = {
        {0.0, "0.0"},      {0.25, "0.25"},   {1.0, "1.0"},         {50.0, "50.0"},
        {3.0, "3.0"},      {-2.5, "-2.5"},   {0.1, "0.1"},         {1e15, "1000000000000000.0"},
        {1e16, "1e16"},    {1.5e20, "1.5e20"}, {1e-5, "0.00001"},  {1e-7, "1e-7"},
        {123.456, "123.456"}, {1.7976931348623157e308, "1.7976931348623157e308"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(json_number_text(value), text);
        EXPECT_EQ(nlohmann::json::parse(text).get<double>(), value) << text;
    }
}

TEST(DumpJson, MatchesTheLibraryLayoutForEverythingElse) {
    nlohmann::ordered_json value = nlohmann::ordered_json::parse(
        R"({"z": [1, -2, 18446744073709551615, true, null, "a\u0001\"\\/中"], "a": {"e": {}, "l": []}})");
    for (auto layout : {JsonLayout::compact, JsonLayout::pretty})
        EXPECT_EQ(*dump_json(value, layout), value.dump(layout == JsonLayout::pretty ? 2 : -1));
    EXPECT_EQ(dump_json(nlohmann::json("\xff"), JsonLayout::compact).error().code, "json");
}

TEST(JsonStringLiteral, EscapesWhatJsonRequiresAndNothingElse) {
    const std::pair<std::string, std::string> cases[] = {
        {"", R"("")"},
        {"a\"b\\c/d", R"("a\"b\\c/d")"},
        {std::string("\x01\b\f\n\r\t\x1f\x7f", 8), "\"\\u0001\\b\\f\\n\\r\\t\\u001f\x7f\""},
        {std::string("nul\0end", 7), R"("nul\u0000end")"},
        {"配置 \xff", "\"配置 \xff\""}, // bytes pass through unchecked
    };
    for (const auto& [text, literal] : cases) {
        EXPECT_EQ(json_string_literal(text), literal);
        std::string appended = "x";
        append_json_string(appended, text);
        EXPECT_EQ(appended, "x" + literal);
    }
}
} // namespace
} // namespace velm
