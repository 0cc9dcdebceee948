#include "notes/metadata_store.hpp"
#include "notes/note_order.hpp"
#include "notes_fixture.hpp"

#include <chrono>
#include <gtest/gtest.h>

namespace velm::notes {
namespace {

using test::write_file;
namespace fs = std::filesystem;

// Entries "a", "b", … with update times given in minutes; each has a file unless told otherwise.
class NoteOrder : public ::testing::Test {
  protected:
    test::NoteStoreFixture store;

    MetadataFile index_of(const std::vector<std::pair<std::string, int>>& notes,
                          std::optional<std::vector<std::string>> order,
                          const std::vector<std::string>& missing = {}) {
        MetadataFile index;
        for (const auto& [id, minute] : notes) {
            NoteMetadata e;
            e.id = id;
            e.file_name = id + ".md";
            e.updated_at = UtcTime{} + std::chrono::minutes(minute);
            e.created_at = e.updated_at;
            index.notes.push_back(e);
            if (std::find(missing.begin(), missing.end(), id) == missing.end())
                write_file(store.notes() / e.file_name, id);
        }
        index.note_order = std::move(order);
        return index;
    }
    static std::string ids(const std::vector<NoteMetadata>& list) {
        std::string out;
        for (const auto& e : list)
            out += e.id;
        return out;
    }
};

TEST_F(NoteOrder, OrderRuleCases) {
    using Order = std::optional<std::vector<std::string>>;
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, int>> notes;
        Order order;
        std::vector<std::string> missing;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"no manual order: newest first", {{"a", 1}, {"b", 3}, {"c", 2}}, std::nullopt, {}, "bca"},
        {"equal times keep stored order", {{"a", 1}, {"b", 1}, {"c", 1}}, std::nullopt, {}, "abc"},
        {"unknown notes come first", {{"a", 5}, {"b", 1}, {"c", 9}}, Order({"c", "a"}), {}, "bca"},
        {"two unknown notes newest first", {{"a", 1}, {"b", 2}, {"c", 3}}, Order({"a"}), {}, "cba"},
        {"last occurrence decides", {{"a", 1}, {"b", 1}, {"c", 1}}, Order({"a", "b", "c", "a"}), {}, "bca"},
        {"ids not in the index change nothing", {{"a", 1}, {"b", 2}}, Order({"x", "b", "y", "a"}), {}, "ba"},
        {"empty order sorts by time", {{"a", 1}, {"b", 2}}, Order(std::vector<std::string>{}), {}, "ba"},
        {"notes without a file are left out", {{"a", 1}, {"b", 2}}, std::nullopt, {"b"}, "a"},
    };
    for (const auto& c : cases) {
        fs::remove_all(store.notes());
        fs::create_directories(store.notes());
        auto index = index_of(c.notes, c.order, c.missing);
        EXPECT_EQ(ids(ordered_note_list(store.paths(), index)), c.expected) << c.what;
    }
}

TEST_F(NoteOrder, InitializeStoresTheListOnceAndLeavesAPresentOrder) {
    auto index = index_of({{"a", 1}, {"b", 3}, {"c", 2}}, std::nullopt, {"c"});
    ASSERT_TRUE(save_metadata(store.data(), index).has_value());
    auto first = initialize_note_order(store.paths());
    ASSERT_TRUE(first.has_value()) << first.error().message;
    EXPECT_EQ(ids(*first), "ba");
    auto stored = load_metadata(store.data());
    EXPECT_EQ(*stored->note_order, (std::vector<std::string>{"b", "a"}));
    // The entry whose file is missing stays in the index.
    EXPECT_EQ(stored->notes.size(), 3u);

    index.note_order = std::vector<std::string>{};
    ASSERT_TRUE(save_metadata(store.data(), index).has_value());
    const std::string before = test::read_file(store.metadata());
    auto second = initialize_note_order(store.paths());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(ids(*second), "ba");
    EXPECT_EQ(test::read_file(store.metadata()), before);
}

} // namespace
} // namespace velm::notes
