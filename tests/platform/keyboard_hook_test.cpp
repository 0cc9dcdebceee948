#include "platform/global_hotkeys_xvfb.hpp" // includes GoogleTest first
#include "platform/keyboard_hook.hpp"

namespace velm::platform {
namespace {

using test::Inbox;
using test::XTestKeyboard;
using test::XvfbSuite;

struct Key {
    std::string code;
    KeyDirection direction;
    bool operator==(const Key&) const = default;
};

void PrintTo(const Key& k, std::ostream* os) {
    *os << k.code << (k.direction == KeyDirection::down ? " down" : " up");
}

class KeyboardListenerTest : public XvfbSuite {};

TEST_F(KeyboardListenerTest, ReportsEveryKeyWithItsCodeFromTheMomentItStarts) {
    Inbox<Key> keys;
    auto listener = start_x11_keyboard_listener(
        [&](std::string_view code, KeyDirection direction) {
            keys.push({std::string(code), direction});
        },
        s_server->display());
    ASSERT_TRUE(listener) << listener.error();

    XTestKeyboard keyboard(s_server->display());
    struct Case {
        std::vector<KeySym> typed;
        std::vector<Key> expected;
    };
    const Case cases[] = {
        {{XK_Control_L, XK_Shift_L, XK_k},
         {{"ControlLeft", KeyDirection::down},
          {"ShiftLeft", KeyDirection::down},
          {"KeyK", KeyDirection::down},
          {"KeyK", KeyDirection::up},
          {"ShiftLeft", KeyDirection::up},
          {"ControlLeft", KeyDirection::up}}},
        {{XK_Alt_L, XK_F5},
         {{"AltLeft", KeyDirection::down},
          {"F5", KeyDirection::down},
          {"F5", KeyDirection::up},
          {"AltLeft", KeyDirection::up}}},
        {{XK_KP_1}, {{"Numpad1", KeyDirection::down}, {"Numpad1", KeyDirection::up}}},
        {{XK_semicolon}, {{"Semicolon", KeyDirection::down}, {"Semicolon", KeyDirection::up}}},
        {{XK_Super_L}, {{"MetaLeft", KeyDirection::down}, {"MetaLeft", KeyDirection::up}}},
        {{XK_Print}, {{"PrintScreen", KeyDirection::down}, {"PrintScreen", KeyDirection::up}}},
    };
    for (const auto& c : cases) {
        keyboard.chord(c.typed);
        for (const auto& expected : c.expected)
            EXPECT_EQ(keys.next(), expected);
    }
}

TEST_F(KeyboardListenerTest, StopsWhenDestroyedAndCanStartAgain) {
    for (int round = 0; round < 3; ++round) {
        Inbox<Key> keys;
        auto listener = start_x11_keyboard_listener(
            [&](std::string_view code, KeyDirection direction) {
                keys.push({std::string(code), direction});
            },
            s_server->display());
        ASSERT_TRUE(listener) << listener.error();
        XTestKeyboard keyboard(s_server->display());
        keyboard.tap(XK_a);
        EXPECT_EQ(keys.next(), (Key{"KeyA", KeyDirection::down}));
        EXPECT_EQ(keys.next(), (Key{"KeyA", KeyDirection::up}));
    }
}

TEST(KeyboardListenerDisplay, UnreachableDisplayIsAnError) {
    auto listener = start_x11_keyboard_listener([](std::string_view, KeyDirection) {}, std::string(":65000"));
    ASSERT_FALSE(listener);
    EXPECT_EQ(listener.error(), "cannot open the X display");
}

} // namespace
} // namespace velm::platform
