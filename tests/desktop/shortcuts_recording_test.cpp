#include "desktop/shortcuts_recording.hpp"
#include "platform/global_hotkeys_xvfb.hpp" // includes GoogleTest first
#include "shell/command_call.hpp"

#include <cstdlib>

namespace velm::desktop {
namespace {

using test::Inbox;
using test::XTestKeyboard;
using test::XvfbSuite;

struct Sent {
    std::string event;
    std::string payload;
    bool operator==(const Sent&) const = default;
};

void PrintTo(const Sent& s, std::ostream* os) {
    *os << s.event << " " << s.payload;
}

// The pages, as far as a recording reaches them.
class PagesHandle final : public shell::AppHandle {
  public:
    bool emit(std::string_view event, const shell::AnswerValue& payload) override {
        sent.push({std::string(event), payload.dump()});
        return true;
    }
    bool emit_to(std::string_view, std::string_view, const shell::AnswerValue&) override { return false; }
    shell::Application& application() override { std::abort(); }

    Inbox<Sent> sent;
};

Sent hook_key(std::string_view key, bool ctrl, bool alt, bool shift, bool meta) {
    return {"shortcut-hook-key", to_json(HookKeyEvent{std::string(key), ctrl, alt, shift, meta}).dump()};
}

class ShortcutRecordingTest : public XvfbSuite {
  protected:

    void SetUp() override {
        XvfbSuite::SetUp();
        if (IsSkipped())
            return;
        std::string display = s_server->display();
        set_keyboard_listener_factory([display](platform::RawKeyHandler handler) {
            return platform::start_x11_keyboard_listener(std::move(handler), display);
        });
        m_keyboard = std::make_unique<XTestKeyboard>(display);
    }
    void TearDown() override {
        stop_keyboard_hook();
        set_keyboard_listener_factory({});
    }

    std::unique_ptr<XTestKeyboard> m_keyboard;
};

TEST_F(ShortcutRecordingTest, KeyPressesReachThePagesWithTheModifiersHeld) {
    auto pages = std::make_shared<PagesHandle>();
    start_keyboard_hook(pages);
    ASSERT_TRUE(keyboard_hook_running());

    struct Case {
        std::vector<KeySym> typed;
        Sent expected; // the only event the typing gives
    };
    const Case cases[] = {
        {{XK_Control_L, XK_Shift_L, XK_k}, hook_key("K", true, false, true, false)},
        // Modifiers alone, lock keys, Print Screen and media keys send nothing; the next key
        // shows that nothing came before it.
        {{XK_Control_L}, {}},
        {{XK_Caps_Lock}, {}},
        {{XK_Caps_Lock}, {}},
        {{XK_Print}, {}},
        {{0x1008FF14 /* XF86AudioPlay */}, {}},
        {{XK_a}, hook_key("A", false, false, false, false)},
        {{XK_Alt_R, XK_Super_L, XK_F5}, hook_key("F5", false, true, false, true)},
        {{XK_KP_1}, hook_key("Numpad1", false, false, false, false)},
        {{XK_KP_Add}, hook_key("NumpadAdd", false, false, false, false)},
        {{XK_Control_R, XK_semicolon}, hook_key(";", true, false, false, false)},
        {{XK_grave}, hook_key("`", false, false, false, false)},
        {{XK_backslash}, hook_key("\\", false, false, false, false)},
        {{XK_Escape}, hook_key("Escape", false, false, false, false)},
        {{XK_Delete}, hook_key("Delete", false, false, false, false)},
        {{XK_KP_Enter}, hook_key("Enter", false, false, false, false)},
    };
    for (const auto& c : cases) {
        m_keyboard->chord(c.typed);
        if (!c.expected.event.empty()) {
            EXPECT_EQ(pages->sent.next(), c.expected);
        }
    }
}

TEST_F(ShortcutRecordingTest, SecondStartLeavesOneListenerAndStopEndsTheEvents) {
    auto first = std::make_shared<PagesHandle>();
    auto second = std::make_shared<PagesHandle>();
    start_keyboard_hook(first);
    start_keyboard_hook(second);
    ASSERT_TRUE(keyboard_hook_running());
    m_keyboard->tap(XK_b);
    m_keyboard->tap(XK_c);
    // One listener: each key once, and only to the handle of the running recording.
    EXPECT_EQ(second->sent.next(), hook_key("B", false, false, false, false));
    EXPECT_EQ(second->sent.next(), hook_key("C", false, false, false, false));
    EXPECT_TRUE(first->sent.empty());

    // Modifier flags start clear: a Control held across a restart counts only when pressed again.
    m_keyboard->key(XK_Control_L, true);
    start_keyboard_hook(second);
    m_keyboard->tap(XK_d);
    EXPECT_EQ(second->sent.next(), hook_key("D", false, false, false, false));
    m_keyboard->key(XK_Control_L, false);

    stop_keyboard_hook();
    EXPECT_FALSE(keyboard_hook_running());
    stop_keyboard_hook(); // harmless when idle

    auto third = std::make_shared<PagesHandle>();
    start_keyboard_hook(third);
    m_keyboard->tap(XK_e);
    EXPECT_EQ(third->sent.next(), hook_key("E", false, false, false, false));
}

TEST(ShortcutRecordingFailure, ListenerThatCannotStartIsReportedAndRecordingGoesOn) {
    set_keyboard_listener_factory([](platform::RawKeyHandler handler) {
        return platform::start_x11_keyboard_listener(std::move(handler), std::string(":65000"));
    });
    testing::internal::CaptureStderr();
    start_keyboard_hook(std::make_shared<PagesHandle>());
    std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(keyboard_hook_running());
    EXPECT_EQ(logged, "[keyboard_hook] keyboard listener failed: cannot open the X display\n"
                      "[keyboard_hook] hook thread failed to start\n");
    stop_keyboard_hook();
    set_keyboard_listener_factory({});
}

TEST(HookKeyNames, NamesOfTheReportedKeys) {
    struct Case {
        std::string_view code;
        std::optional<std::string_view> name;
    };
    const Case cases[] = {
        {"KeyA", "A"},
        {"KeyZ", "Z"},
        {"Digit0", "0"},
        {"Digit9", "9"},
        {"Numpad0", "Numpad0"},
        {"Numpad9", "Numpad9"},
        {"F1", "F1"},
        {"F12", "F12"},
        {"Backspace", "Backspace"},
        {"Tab", "Tab"},
        {"Enter", "Enter"},
        {"NumpadEnter", "Enter"},
        {"Escape", "Escape"},
        {"Space", "Space"},
        {"PageUp", "PageUp"},
        {"PageDown", "PageDown"},
        {"End", "End"},
        {"Home", "Home"},
        {"ArrowLeft", "ArrowLeft"},
        {"ArrowDown", "ArrowDown"},
        {"Insert", "Insert"},
        {"Delete", "Delete"},
        {"NumpadMultiply", "NumpadMultiply"},
        {"NumpadAdd", "NumpadAdd"},
        {"NumpadSubtract", "NumpadSubtract"},
        {"NumpadDecimal", "NumpadDecimal"},
        {"NumpadDivide", "NumpadDivide"},
        {"Semicolon", ";"},
        {"Equal", "="},
        {"Comma", ","},
        {"Minus", "-"},
        {"Period", "."},
        {"Slash", "/"},
        {"Backquote", "`"},
        {"BracketLeft", "["},
        {"Backslash", "\\"},
        {"BracketRight", "]"},
        {"Quote", "'"},
        {"ControlLeft", std::nullopt},
        {"ShiftRight", std::nullopt},
        {"MetaLeft", std::nullopt},
        {"CapsLock", std::nullopt},
        {"NumLock", std::nullopt},
        {"PrintScreen", std::nullopt},
        {"Pause", std::nullopt},
        {"ContextMenu", std::nullopt},
        {"F13", std::nullopt},
        {"Key", std::nullopt},
        {"KeyAA", std::nullopt},
        {"Digit", std::nullopt},
        {"Numpad10", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hook_key_name(c.code), c.name) << c.code;

    EXPECT_EQ(to_json(HookKeyEvent{"K", true, false, true, false}).dump(),
              R"({"key":"K","ctrl":true,"alt":false,"shift":true,"meta":false})");
}

} // namespace
} // namespace velm::desktop
