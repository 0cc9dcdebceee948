// Quick-note and pinned-note windows on the real shell under Xvfb, on a tiny page: the pool, the
// per-note pads, the hidden-window hand-back and the remembered size, without the timing of
// start-up's pool fills.

#include "core/settings_file.hpp"
#include "core/paths.hpp"
#include "desktop/desktop_state.hpp"
#include "desktop/notepad_windows.hpp"
#include "desktop/tile_windows.hpp"
#include "desktop/window_spec.hpp"
#include "shell/assets.hpp"
#include "shell/shell.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace velm::shell {
const EmbeddedAssets& test_page_assets();
}

namespace velm::desktop {
namespace {

namespace fs = std::filesystem;

template <typename F> bool spin_until(F done, int max_turns = 20000) {
    for (int i = 0; i < max_turns && !done(); ++i)
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

class DesktopGui : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_dir = fs::temp_directory_path() / ("velm-desktop-gui-" + std::to_string(getpid()));
        fs::create_directories(s_dir / "config");
        setenv("VELM_JOTLEAF_CONFIG_DIR", (s_dir / "config").c_str(), 1);
        setenv("VELM_JOTLEAF_DATA_DIR", (s_dir / "data").c_str(), 1);
        shell::ApplicationOptions options;
        options.args = {"velm_desktop_gui_tests"};
        options.assets = &shell::test_page_assets();
        options.website_data_dir = s_dir / "webdata";
        auto app = shell::Application::create(options);
        ASSERT_TRUE(app) << app.error().message;
        s_app = std::move(*app);
        // What the desktop's window-event handler does with a destroyed pad.
        s_app->set_window_event_handler([](shell::Window& window, shell::WindowEvent& event) {
            if (event.kind == shell::WindowEventKind::destroyed)
                forget_notepad_window(*s_app, window.label());
        });
    }
    static void TearDownTestSuite() {
        s_app.reset();
        std::error_code ec;
        fs::remove_all(s_dir, ec);
    }

    void SetUp() override {
        ASSERT_TRUE(s_app);
        // Every test starts with no windows and fresh states and settings.
        for (const auto& label : s_app->window_labels())
            if (auto* w = s_app->window(label))
                w->destroy();
        spin_until([] { return s_app->window_labels().empty(); });
        m_state = std::make_shared<DesktopState>();
        m_pool = std::make_shared<NotepadPool>();
        s_app->manage<DesktopState>(m_state);
        s_app->manage<NotepadPool>(m_pool);
        AppConfig config;
        ASSERT_TRUE(save_config(paths(), config));
    }

    static AppPaths paths() { return AppPaths{s_dir / "config", s_dir / "data"}; }
    static shell::Application& app() { return *s_app; }
    static bool gone(const std::string& label) {
        return spin_until([&] { return s_app->window(label) == nullptr; });
    }

    std::shared_ptr<DesktopState> m_state;
    std::shared_ptr<NotepadPool> m_pool;
    static inline std::unique_ptr<shell::Application> s_app;
    static inline fs::path s_dir;
};

TEST_F(DesktopGui, AStandbyPadIsBuiltHiddenAndThePoolStopsAtTwo) {
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(replenish_notepad_pool(app()));
    auto pooled = m_pool->labels();
    ASSERT_EQ(pooled.size(), 2u);
    for (const auto& label : pooled) {
        auto* window = app().window(label);
        ASSERT_NE(window, nullptr) << label;
        EXPECT_FALSE(window->is_visible()) << label;
        EXPECT_TRUE(window->is_always_on_top()) << label;
        EXPECT_EQ(window->title(), "Velm 便签");
    }
    EXPECT_EQ(app().window_labels().size(), 2u) << "a full pool builds no third pad";
}

TEST_F(DesktopGui, APadForANoteWaitingInThePoolIsTakenOutWhenItsNoteOpensAgain) {
    auto label = open_notepad(app(), std::string("n1"), std::nullopt);
    ASSERT_TRUE(label) << label.error().message;
    EXPECT_EQ(*label, "notepad-n1");
    EXPECT_EQ(m_state->notepad_registry().entries, (std::vector<NotepadEntry>{{"notepad-n1", true}}));

    ASSERT_TRUE(recycle_notepad(app(), *label));
    EXPECT_EQ(m_pool->labels(), std::vector<std::string>{"notepad-n1"}) << "room in the pool: kept hidden";
    EXPECT_FALSE(app().window(*label)->is_visible());
    EXPECT_TRUE(m_state->notepad_registry().entries.empty());

    auto again = open_notepad(app(), std::string("n1"), std::nullopt);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, "notepad-n1");
    EXPECT_TRUE(app().window(*again)->is_visible());
    EXPECT_TRUE(m_pool->labels().empty()) << "the pad is in use for its note again";

    auto empty = open_notepad(app(), std::nullopt, std::nullopt);
    ASSERT_TRUE(empty);
    EXPECT_NE(*empty, "notepad-n1") << "an empty quick note must not take the note's window over";
    EXPECT_TRUE(empty->starts_with("notepad-"));
}

TEST_F(DesktopGui, APadReturnedToAFullPoolIsClosedAndForgotten) {
    ASSERT_TRUE(replenish_notepad_pool(app()));
    ASSERT_TRUE(replenish_notepad_pool(app()));
    auto label = open_notepad(app(), std::string("full"), std::nullopt);
    ASSERT_TRUE(label);
    ASSERT_TRUE(recycle_notepad(app(), *label));
    EXPECT_TRUE(gone(*label));
    EXPECT_EQ(m_pool->labels().size(), 2u);
    EXPECT_TRUE(m_state->notepad_registry().entries.empty());
    // A pad that is gone already is only forgotten.
    EXPECT_TRUE(recycle_notepad(app(), *label));
}

TEST_F(DesktopGui, AStandbyPadIsShownRetitledTrackedAndPlacedByBounds) {
    ASSERT_TRUE(replenish_notepad_pool(app()));
    AppConfig english;
    english.locale = "en-US";
    ASSERT_TRUE(save_config(paths(), english));
    auto pooled = m_pool->labels().at(0);
    WindowBounds bounds{40, 50, 300, 280};
    auto label = open_notepad(app(), std::nullopt, bounds);
    ASSERT_TRUE(label);
    EXPECT_EQ(*label, pooled);
    auto* window = app().window(*label);
    EXPECT_TRUE(window->is_visible());
    EXPECT_EQ(window->title(), "Velm 便签 Quick Note");
    EXPECT_EQ(m_state->notepad_registry().entries, (std::vector<NotepadEntry>{{pooled, true}}));
    EXPECT_TRUE(spin_until([&] {
        auto size = window->inner_size();
        return size.width == 300 && size.height == 280;
    }));
}

TEST_F(DesktopGui, LeavingTheHiddenStateClosesOnlyHiddenNoteWindows) {
    auto pad = open_notepad(app(), std::string("hidden-pad"), std::nullopt);
    auto tile = open_tile(app(), "hidden-tile", std::nullopt);
    auto other = build_spec_window(app(), "capture", WindowSpec{}, false);
    ASSERT_TRUE(pad && tile && other);
    m_state->store_hidden_windows({*pad, *tile, "capture", "notepad-gone"});

    close_hidden_note_windows(app());
    EXPECT_TRUE(gone(*pad));
    EXPECT_TRUE(gone(*tile));
    EXPECT_NE(app().window("capture"), nullptr) << "other hidden windows stay";
    EXPECT_FALSE(m_state->hidden_pending.load());

    // Opening any window through the builder also leaves the hidden state.
    auto again = open_notepad(app(), std::string("second-pad"), std::nullopt);
    m_state->store_hidden_windows({*again});
    ASSERT_TRUE(open_tile(app(), "another-tile", std::nullopt));
    EXPECT_TRUE(gone(*again));
}

TEST_F(DesktopGui, TogglingATileOpensItOnceAndClosesIt) {
    auto opened = toggle_tile(app(), "t 1", std::nullopt);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(*opened);
    auto* window = app().window("tile-t-1");
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->is_always_on_top());
    EXPECT_EQ(window->title(), "Velm 便签钉签");
    EXPECT_TRUE(m_state->notepad_registry().entries.empty()) << "tiles are not in the notepad registry";

    auto same = open_tile(app(), "t+1", std::nullopt);
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, "tile-t-1");
    EXPECT_EQ(app().window_labels().size(), 1u);

    auto closed = toggle_tile(app(), "t 1", std::nullopt);
    ASSERT_TRUE(closed);
    EXPECT_FALSE(*closed);
    EXPECT_TRUE(gone("tile-t-1"));
}

struct SizeCase {
    std::string name;
    bool remember;
    std::optional<std::uint32_t> stored_width, stored_height;
    SurfaceSize expected;
};

TEST_F(DesktopGui, SurfaceSizeComesFromTheSettingsWithoutVisibleNoteWindows) {
    const std::vector<SizeCase> cases = {
        {"nothing stored", true, std::nullopt, std::nullopt, {260, 260, 220, 220}},
        {"stored size", true, 400, 300, {400, 300, 220, 220}},
        {"too small", true, 100, 100, {220, 220, 220, 220}},
        {"one side only", true, 400, std::nullopt, {260, 260, 220, 220}},
        {"memory off", false, 400, 300, {260, 260, 220, 220}},
    };
    for (const auto& c : cases) {
        AppConfig config;
        config.remember_surface_size = c.remember;
        config.surface_width = c.stored_width;
        config.surface_height = c.stored_height;
        ASSERT_TRUE(save_config(paths(), config));
        EXPECT_EQ(surface_size(app()), c.expected) << c.name;
    }
}

TEST_F(DesktopGui, AVisibleNoteWindowLendsItsSizeAndAClosedPadLeavesItBehind) {
    auto label = open_notepad(app(), std::string("sized"), WindowBounds{10, 10, 410, 330});
    ASSERT_TRUE(label);
    auto* window = app().window(*label);
    window->show();
    ASSERT_TRUE(spin_until([&] {
        auto size = window->inner_size();
        return size.width == 410 && size.height == 330;
    }));
    EXPECT_EQ(surface_size(app()), (SurfaceSize{410, 330, 220, 220}));

    ASSERT_TRUE(recycle_notepad(app(), *label));
    auto stored = load_config(paths());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->surface_width, 410u);
    EXPECT_EQ(stored->surface_height, 330u);
}

} // namespace
} // namespace velm::desktop
