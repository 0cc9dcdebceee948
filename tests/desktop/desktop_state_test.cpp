#include "desktop/desktop_state.hpp"
#include "desktop/window_titles.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace velm::desktop {
namespace {

TEST(NotepadPool, HoldsTwoAndHandsOutTheLastOneFirst) {
    NotepadPool pool;
    EXPECT_TRUE(push_standby_window(pool, "notepad-a"));
    EXPECT_TRUE(push_standby_window(pool, "notepad-b"));
    EXPECT_FALSE(pool.has_room());
    EXPECT_FALSE(push_standby_window(pool, "notepad-c")) << "a third pad is refused";
    EXPECT_EQ(pool.labels(), (std::vector<std::string>{"notepad-a", "notepad-b"}));

    EXPECT_EQ(pool.take(), "notepad-b");
    EXPECT_TRUE(push_standby_window(pool, "notepad-d"));
    EXPECT_EQ(pool.take(), "notepad-d");
    EXPECT_EQ(pool.take(), "notepad-a");
    EXPECT_EQ(pool.take(), std::nullopt);
    EXPECT_TRUE(pool.has_room());
}

TEST(NotepadPool, APadReturnedTwiceIsPooledOnce) {
    NotepadPool pool;
    EXPECT_TRUE(push_standby_window(pool, "notepad-a"));
    EXPECT_TRUE(push_standby_window(pool, "notepad-a")) << "already pooled: it must not be closed";
    EXPECT_EQ(pool.labels(), std::vector<std::string>{"notepad-a"});
    EXPECT_TRUE(push_standby_window(pool, "notepad-b"));
    EXPECT_TRUE(push_standby_window(pool, "notepad-b"));
    EXPECT_EQ(pool.take(), "notepad-b");
    EXPECT_EQ(pool.take(), "notepad-a");
    EXPECT_EQ(pool.take(), std::nullopt);
}

TEST(NotepadPool, ALabelTakenOutByNameFreesItsPlace) {
    NotepadPool pool;
    pool.push("notepad-a");
    pool.push("notepad-b");
    EXPECT_TRUE(pool.remove("notepad-a"));
    EXPECT_FALSE(pool.remove("notepad-a"));
    EXPECT_TRUE(pool.has_room());
    EXPECT_EQ(pool.labels(), std::vector<std::string>{"notepad-b"});
}

TEST(NotepadPool, NeverHoldsMoreThanTwoUnderConcurrentPushes) {
    NotepadPool pool;
    std::vector<std::thread> threads;
    std::atomic<int> accepted{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            if (pool.push("notepad-" + std::to_string(i)))
                ++accepted;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(accepted.load(), 2);
    EXPECT_EQ(pool.labels().size(), 2u);
}

// Each step is one registry operation; the version counts changes of entries and editing flags,
// and never moves for `closing`.
struct RegistryStep {
    enum Op { track, forget, editing_on, editing_off, close_mark, finish } op;
    std::string label;
    bool changed;
    std::uint64_t version_after;
};

TEST(DesktopState, RegistryVersionCountsOnlyRealChanges) {
    DesktopState state;
    const std::vector<RegistryStep> steps = {
        {RegistryStep::track, "notepad-a", true, 1},
        {RegistryStep::track, "notepad-a", false, 1},  // already tracked: left as it is
        {RegistryStep::track, "notepad-b", true, 2},
        {RegistryStep::editing_on, "notepad-a", false, 2}, // already editing
        {RegistryStep::editing_off, "notepad-a", true, 3},
        {RegistryStep::editing_off, "notepad-x", false, 3}, // no entry: nothing changes
        {RegistryStep::close_mark, "notepad-b", true, 3},
        {RegistryStep::finish, "notepad-a", false, 3}, // closing names another pad
        {RegistryStep::forget, "notepad-b", true, 4},  // also clears closing
        {RegistryStep::forget, "notepad-b", false, 4},
        {RegistryStep::finish, "notepad-b", false, 4},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& step = steps[i];
        bool changed = false;
        switch (step.op) {
        case RegistryStep::track: changed = state.track_notepad(step.label); break;
        case RegistryStep::forget: changed = state.forget_notepad(step.label); break;
        case RegistryStep::editing_on: changed = state.set_notepad_editing(step.label, true); break;
        case RegistryStep::editing_off: changed = state.set_notepad_editing(step.label, false); break;
        case RegistryStep::close_mark:
            changed = state.with_notepad_registry([&](NotepadRegistry& r) {
                r.closing = step.label;
                return true;
            });
            break;
        case RegistryStep::finish: changed = state.finish_notepad_close(step.label); break;
        }
        EXPECT_EQ(changed, step.changed) << "step " << i;
        EXPECT_EQ(state.notepad_registry().version, step.version_after) << "step " << i;
    }
    auto registry = state.notepad_registry();
    EXPECT_EQ(registry.entries, (std::vector<NotepadEntry>{{"notepad-a", false}}));
    EXPECT_EQ(registry.closing, std::nullopt);
}

TEST(DesktopState, ForgetKeepsTheOrderOfTheOthersAndClearsClosing) {
    DesktopState state;
    for (auto label : {"notepad-1", "notepad-2", "notepad-3"})
        state.track_notepad(label);
    state.with_notepad_registry([](NotepadRegistry& r) { r.closing = "notepad-2"; });
    state.forget_notepad("notepad-2");
    auto registry = state.notepad_registry();
    EXPECT_EQ(registry.entries, (std::vector<NotepadEntry>{{"notepad-1", true}, {"notepad-3", true}}));
    EXPECT_EQ(registry.closing, std::nullopt);
}

TEST(DesktopState, HiddenWindowsAreTakenOnceAndOnlyWhilePending) {
    DesktopState state;
    EXPECT_EQ(take_hidden_windows(state), std::nullopt) << "nothing hidden yet";

    state.store_hidden_windows({"main", "notepad-a", "tile-b"});
    EXPECT_TRUE(state.hidden_pending.load());
    EXPECT_EQ(take_hidden_windows(state), (std::vector<std::string>{"main", "notepad-a", "tile-b"}));
    EXPECT_FALSE(state.hidden_pending.load());
    EXPECT_EQ(take_hidden_windows(state), std::nullopt) << "the second take finds no hidden list";

    // A stored empty list still counts as a hold that a take ends.
    state.store_hidden_windows({});
    EXPECT_EQ(take_hidden_windows(state), std::vector<std::string>{});
}

TEST(DesktopState, StartsEmptyAndKeepsEachHotKeySlotApart) {
    DesktopState state;
    EXPECT_FALSE(state.exit_requested.load());
    EXPECT_FALSE(state.hidden_pending.load());
    EXPECT_EQ(state.notepad_registry().version, 0u);
    for (auto slot : {ShortcutSlot::quick_note, ShortcutSlot::capture, ShortcutSlot::toggle_visibility})
        EXPECT_EQ(state.shortcut(slot), std::nullopt);

    EXPECT_EQ(state.exchange_shortcut(ShortcutSlot::capture, "Ctrl+Shift+A"), std::nullopt);
    EXPECT_EQ(state.exchange_shortcut(ShortcutSlot::capture, "Ctrl+Shift+B"), "Ctrl+Shift+A");
    auto all = state.shortcuts();
    EXPECT_EQ(all.capture, "Ctrl+Shift+B");
    EXPECT_EQ(all.quick_note, std::nullopt);
    EXPECT_EQ(all.toggle_visibility, std::nullopt);
}

struct TitleCase {
    WindowKind kind;
    UiLanguage language;
    std::string_view title;
};

TEST(WindowTitles, FollowTheInterfaceLanguage) {
    const std::vector<TitleCase> cases = {
        {WindowKind::main, UiLanguage::SimplifiedChinese, "Velm 便签"},
        {WindowKind::main, UiLanguage::English, "Velm 便签"},
        {WindowKind::main, UiLanguage::TraditionalChinese, "Velm 便签"},
        {WindowKind::notepad, UiLanguage::SimplifiedChinese, "Velm 便签"},
        {WindowKind::notepad, UiLanguage::English, "Velm 便签 Quick Note"},
        {WindowKind::notepad, UiLanguage::TraditionalChinese, "Velm 便签"},
        {WindowKind::tile, UiLanguage::SimplifiedChinese, "Velm 便签钉签"},
        {WindowKind::tile, UiLanguage::English, "Velm 便签 Pin Mode"},
        {WindowKind::tile, UiLanguage::TraditionalChinese, "Velm 便签釘籤"},
        {WindowKind::capture, UiLanguage::SimplifiedChinese, "截图"},
        {WindowKind::capture, UiLanguage::English, "Screen capture"},
        {WindowKind::capture, UiLanguage::TraditionalChinese, "截圖"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(window_title(c.kind, c.language), c.title) << static_cast<int>(c.kind) << "/" << static_cast<int>(c.language);
}

TEST(WindowTitles, KindOfLabel) {
    EXPECT_EQ(window_kind_of_label("main"), WindowKind::main);
    EXPECT_EQ(window_kind_of_label("capture"), WindowKind::capture);
    EXPECT_EQ(window_kind_of_label("notepad-1"), WindowKind::notepad);
    EXPECT_EQ(window_kind_of_label("tile-1"), WindowKind::tile);
    EXPECT_EQ(window_kind_of_label("mainx"), std::nullopt);
    EXPECT_EQ(window_kind_of_label("pdf-export"), std::nullopt);
}

TEST(WindowShellError, CarriesTheShellTextWithoutDetails) {
    auto error = window_shell_error("window not found: tile-x");
    EXPECT_EQ(error.code, "window");
    EXPECT_EQ(error.message, "window not found: tile-x");
    EXPECT_TRUE(error.details.empty());
}

} // namespace
} // namespace velm::desktop
