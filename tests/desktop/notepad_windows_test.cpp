#include "desktop/notepad_windows.hpp"
#include "desktop/tile_windows.hpp"
#include "desktop/window_spec.hpp"

#include <gtest/gtest.h>

namespace velm::desktop {
namespace {

using Labels = std::vector<std::string>;

struct PickCase {
    std::string name;
    std::vector<NotepadEntry> entries;
    std::optional<std::string> closing;
    std::uint64_t version;
    std::string caller;
    Labels visible;
    std::uint64_t seen_version;
    std::optional<std::string> chosen;
};

TEST(PickNotepadToClose, ChoosesTheNewestVisibleEditingPadOnlyWhenNothingMoved) {
    const std::vector<NotepadEntry> two_editing = {{"notepad-old", true}, {"notepad-new", true}};
    const std::vector<PickCase> cases = {
        {"newest of two visible editing pads", two_editing, {}, 5, "notepad-old", {"notepad-old", "notepad-new"}, 5,
         "notepad-new"},
        {"the caller itself when it is the newest", two_editing, {}, 5, "notepad-new", {"notepad-old", "notepad-new"}, 5,
         "notepad-new"},
        {"a hidden newer pad is passed over", two_editing, {}, 5, "notepad-old", {"notepad-old"}, 5, "notepad-old"},
        {"a newer pad in pinned mode is passed over",
         {{"notepad-old", true}, {"notepad-new", false}}, {}, 5, "notepad-old", {"notepad-old", "notepad-new"}, 5,
         "notepad-old"},
        {"caller in pinned mode", {{"notepad-old", false}, {"notepad-new", true}}, {}, 5, "notepad-old",
         {"notepad-old", "notepad-new"}, 5, std::nullopt},
        {"registry changed while the windows were asked", two_editing, {}, 6, "notepad-old",
         {"notepad-old", "notepad-new"}, 5, std::nullopt},
        {"a close already under way", two_editing, "notepad-new", 5, "notepad-old", {"notepad-old", "notepad-new"}, 5,
         std::nullopt},
        {"no visible pad", two_editing, {}, 5, "notepad-old", {}, 5, std::nullopt},
        {"caller not visible", two_editing, {}, 5, "notepad-old", {"notepad-new"}, 5, std::nullopt},
        {"caller without an entry", two_editing, {}, 5, "notepad-other", {"notepad-other", "notepad-new"}, 5,
         std::nullopt},
    };
    for (const auto& c : cases) {
        NotepadRegistry registry{c.entries, c.closing, c.version};
        auto chosen = pick_notepad_to_close(registry, c.caller, c.visible, c.seen_version);
        EXPECT_EQ(chosen, c.chosen) << c.name;
        // A choice marks the pad as closing; no choice leaves the mark as it was.
        EXPECT_EQ(registry.closing, c.chosen ? c.chosen : c.closing) << c.name;
        EXPECT_EQ(registry.version, c.version) << c.name << ": closing does not count as a change";
    }
}

TEST(PickNotepadToClose, ASecondRequestWaitsForTheFirst) {
    NotepadRegistry registry{{{"notepad-a", true}, {"notepad-b", true}}, std::nullopt, 2};
    Labels visible = {"notepad-a", "notepad-b"};
    EXPECT_EQ(pick_notepad_to_close(registry, "notepad-a", visible, 2), "notepad-b");
    EXPECT_EQ(pick_notepad_to_close(registry, "notepad-a", visible, 2), std::nullopt);
}

struct BoundsCase {
    std::string json;
    std::optional<WindowBounds> bounds;
    std::string reason;
};

TEST(WindowBoundsReader, ReadsObjectsAndArraysAndNamesWhatIsWrong) {
    const std::vector<BoundsCase> cases = {
        {R"({"x":-10,"y":20,"width":300,"height":400})", WindowBounds{-10, 20, 300, 400}, ""},
        {R"({"height":4,"width":3,"y":2,"x":1,"extra":true})", WindowBounds{1, 2, 3, 4}, ""},
        {R"([5,-6,7,8])", WindowBounds{5, -6, 7, 8}, ""},
        {R"({"x":2147483647,"y":-2147483648,"width":4294967295,"height":0})",
         WindowBounds{2147483647, -2147483648, 4294967295u, 0}, ""},
        {R"({"y":2,"width":3,"height":4})", std::nullopt, "missing field `x`"},
        {R"({"x":1,"y":2})", std::nullopt, "missing field `width`"},
        {R"({"x":1,"y":2,"width":3})", std::nullopt, "missing field `height`"},
        {R"({"x":1,"y":2,"width":-3,"height":4})", std::nullopt, "invalid value: integer `-3`, expected u32"},
        {R"({"x":2147483648,"y":2,"width":3,"height":4})", std::nullopt, "invalid value: integer `2147483648`, expected i32"},
        {R"({"x":1.5,"y":2,"width":3,"height":4})", std::nullopt, "invalid type: floating point `1.5`, expected i32"},
        {R"({"x":"1","y":2,"width":3,"height":4})", std::nullopt, "invalid type: string \"1\", expected i32"},
        {R"("bounds")", std::nullopt, "invalid type: string \"bounds\", expected struct WindowBounds"},
    };
    for (const auto& c : cases) {
        auto read = read_window_bounds(nlohmann::json::parse(c.json));
        if (c.bounds) {
            ASSERT_TRUE(read.has_value()) << c.json << ": " << read.error();
            EXPECT_EQ(*read, *c.bounds) << c.json;
        } else {
            ASSERT_FALSE(read.has_value()) << c.json;
            EXPECT_EQ(read.error(), c.reason) << c.json;
        }
    }
}

struct SuffixCase {
    std::string note_id;
    std::optional<std::string> suffix; // nullopt: refused by the note-id rule
};

TEST(WindowLabels, NoteIdsBecomeSafeLabelSuffixes) {
    const std::vector<SuffixCase> cases = {
        {"3f2504e0-4f89-41d3-9a0c-0305e82c3301", "3f2504e0-4f89-41d3-9a0c-0305e82c3301"},
        {"my note", "my-note"},
        {"  padded", std::nullopt},
        {"--a_b--", "a_b"},
        {"a&view=main", "a-view-main"},
        {"a/b", std::nullopt},
        {"..", std::nullopt},
        {"a\\b", std::nullopt},
        {"", std::nullopt},
        {std::string(129, 'a'), std::nullopt},
        {"tab\there", std::nullopt},
    };
    for (const auto& c : cases) {
        auto suffix = window_label_suffix(c.note_id);
        if (c.suffix) {
            ASSERT_TRUE(suffix.has_value()) << c.note_id;
            EXPECT_EQ(*suffix, *c.suffix) << c.note_id;
        } else {
            ASSERT_FALSE(suffix.has_value()) << c.note_id;
            EXPECT_EQ(suffix.error().code, "unsafePath") << c.note_id;
        }
    }
}

TEST(WindowLabels, NonAsciiLettersBecomeDashes) {
    // Each byte of a character outside ASCII is replaced, then the dashes at the ends go.
    EXPECT_EQ(window_label_suffix("笔记1").value(), "1");
    EXPECT_EQ(window_label_suffix("a笔b").value(), "a---b");
}

TEST(WindowLabels, IdsThatDifferOnlyInReplacedCharactersShareAWindow) {
    EXPECT_EQ(tile_label("a b").value(), tile_label("a+b").value());
    EXPECT_EQ(tile_label("a b").value(), "tile-a-b");
    EXPECT_EQ(tile_note_part("tile-3f2504e0-4f89-41d3-9a0c-0305e82c3301"), "3f2504e0-4f89-41d3-9a0c-0305e82c3301");
}

TEST(WindowLabels, PageAddressCarriesTheIdSoThePageReadsItBack) {
    EXPECT_EQ(note_page_url("notepad", "3f2504e0-4f89-41d3-9a0c-0305e82c3301"),
              "index.html?view=notepad&noteId=3f2504e0-4f89-41d3-9a0c-0305e82c3301");
    EXPECT_EQ(note_page_url("tile", "my note"), "index.html?view=tile&noteId=my%20note");
    // Characters that would end the value or split the query are escaped.
    EXPECT_EQ(note_page_url("tile", "a&view=main#x+%"), "index.html?view=tile&noteId=a%26view%3Dmain%23x%2B%25");
}

struct PlaceCase {
    std::string name;
    std::int32_t x, y;
    double width, height, scale;
    std::optional<PlacementArea> area;
    WindowBounds expected;
};

TEST(BoundsAtCursor, CentresOnThePointerInsideTheWorkArea) {
    const PlacementArea screen{0, 0, 1280, 1000};
    const std::vector<PlaceCase> cases = {
        {"centred", 640, 500, 260, 260, 1, screen, {510, 370, 260, 260}},
        {"odd sizes halve toward zero", 640, 500, 261, 261, 1, screen, {510, 370, 261, 261}},
        {"right edge on the work area's right edge", 1275, 500, 260, 260, 1, screen, {1020, 370, 260, 260}},
        {"top-left corner", 3, 4, 260, 260, 1, screen, {0, 0, 260, 260}},
        {"bottom above a panel", 640, 990, 260, 260, 1, screen, {510, 740, 260, 260}},
        {"scaled twice", 640, 500, 260, 300, 2, screen, {380, 200, 520, 600}},
        {"fractional scale cuts toward zero", 100, 100, 261, 261, 1.5, PlacementArea{0, 0, 5000, 5000},
         {0, 0, 391, 391}},
        {"larger than the work area: right and bottom edges win", 100, 100, 2000, 1200, 1, screen,
         {-720, -200, 2000, 1200}},
        {"second monitor to the right", 1900, 300, 260, 260, 1, PlacementArea{1280, 0, 2560, 1000},
         {1770, 170, 260, 260}},
        {"no monitor known: only centred", 5, 5, 260, 260, 1, std::nullopt, {-125, -125, 260, 260}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(place_around_point(c.x, c.y, c.width, c.height, c.scale, c.area), c.expected) << c.name;
}

TEST(BoundsAtCursor, NotANumberGivesAnEmptySide) {
    auto placed = place_around_point(10, 10, std::nan(""), 100, 1, std::nullopt);
    EXPECT_EQ(placed.width, 0u);
    EXPECT_EQ(placed.height, 100u);
}

} // namespace
} // namespace velm::desktop
