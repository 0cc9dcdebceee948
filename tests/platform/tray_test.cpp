// The StatusNotifierItem tray on a private session bus, seen from a second connection the way a
// panel sees it: the menu's layout and check marks, clicks on items, activation of the icon, menu
// replacement and the registration with the panel's watcher.

#include "platform/tray.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

namespace velm::platform {
namespace {

template <typename F> bool spin_until(F done, int max_turns = 20000) {
    for (int i = 0; i < max_turns && !done(); ++i) {
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// A private dbus-daemon, started by the first test that needs it and stopped at exit; other
// suites of this program never see it.
class PrivateBus {
  public:
    static const std::string& address() {
        static PrivateBus bus;
        return bus.m_address;
    }

  private:
    PrivateBus() : m_bus(g_test_dbus_new(G_TEST_DBUS_NONE)) {
        g_test_dbus_up(m_bus);
        m_address = g_test_dbus_get_bus_address(m_bus);
    }
    ~PrivateBus() {
        g_test_dbus_down(m_bus);
        g_object_unref(m_bus);
    }
    GTestDBus* m_bus;
    std::string m_address;
};

GDBusConnection* panel_connection() {
    GError* error = nullptr;
    auto* connection = g_dbus_connection_new_for_address_sync(
        PrivateBus::address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    EXPECT_NE(connection, nullptr) << (error ? error->message : "");
    return connection;
}

// A call answered by this same thread's main loop, so it is made asynchronously and waited for.
struct Reply {
    GVariant* value = nullptr;
    std::string error;
};
Reply call(GDBusConnection* connection, const std::string& dest, const char* path, const char* interface,
           const char* method, GVariant* params) {
    struct State {
        bool done = false;
        Reply reply;
    } state;
    g_dbus_connection_call(
        connection, dest.c_str(), path, interface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* s = static_cast<State*>(data);
            GError* error = nullptr;
            s->reply.value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (error) {
                s->reply.error = error->message;
                g_error_free(error);
            }
            s->done = true;
        },
        &state);
    EXPECT_TRUE(spin_until([&] { return state.done; }));
    return state.reply;
}

struct MenuRow {
    int id = 0;
    std::string type;
    std::string label;
    std::string toggle_type;
    int toggle_state = -1;
    bool operator==(const MenuRow&) const = default;
};
std::ostream& operator<<(std::ostream& out, const MenuRow& row) {
    return out << "{" << row.id << " " << row.type << " '" << row.label << "' " << row.toggle_type << " "
               << row.toggle_state << "}";
}

std::pair<std::uint32_t, std::vector<MenuRow>> layout(GDBusConnection* panel, const std::string& dest) {
    Reply reply = call(panel, dest, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                       g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    EXPECT_EQ(reply.error, "");
    std::vector<MenuRow> rows;
    if (reply.value == nullptr)
        return {0, rows};
    guint32 revision = 0;
    GVariant* root = nullptr;
    g_variant_get(reply.value, "(u@(ia{sv}av))", &revision, &root);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        MenuRow row;
        GVariant* props = nullptr;
        g_variant_get_child(child, 0, "i", &row.id);
        props = g_variant_get_child_value(child, 1);
        const char* text = nullptr;
        if (g_variant_lookup(props, "type", "&s", &text))
            row.type = text;
        if (g_variant_lookup(props, "label", "&s", &text))
            row.label = text;
        if (g_variant_lookup(props, "toggle-type", "&s", &text))
            row.toggle_type = text;
        g_variant_lookup(props, "toggle-state", "i", &row.toggle_state);
        rows.push_back(row);
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply.value);
    return {revision, rows};
}

using Kind = TrayMenuItem::Kind;

TrayMenu sample_menu() {
    return {{"show-main", Kind::plain, "Open Main Window"},
            {"toggle-close-to-tray", Kind::check, "Close to Tray", true},
            {"toggle-autostart", Kind::check, "Launch_on_Startup", false},
            {"", Kind::separator, ""},
            {"quit", Kind::plain, "Quit"}};
}

class StatusNotifierTrayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_panel = panel_connection();
        TrayIconOptions options;
        options.id = "main-tray";
        options.title = "Velm 便签";
        options.tooltip = "Velm 便签";
        options.icon = {1, 2, {10, 20, 30, 255, 1, 2, 3, 0}};
        options.menu = sample_menu();
        options.bus_address = PrivateBus::address();
        options.on_menu_event = [this](const std::string& id) { m_clicked.push_back(id); };
        options.on_icon_event = [this](const TrayIconEvent& event) { m_icon_events.push_back(event); };
        auto tray = create_status_notifier_tray(std::move(options));
        ASSERT_TRUE(tray.has_value()) << tray.error().message;
        m_tray = std::move(tray).value();
        ASSERT_TRUE(m_tray->address().starts_with("org.kde.StatusNotifierItem-")) << m_tray->address();
        // The name is owned asynchronously.
        ASSERT_TRUE(spin_until([&] { return name_has_owner(m_tray->address()); }));
    }
    void TearDown() override {
        m_tray.reset();
        g_object_unref(m_panel);
    }

    bool name_has_owner(const std::string& name) {
        Reply reply = call(m_panel, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", g_variant_new("(s)", name.c_str()));
        gboolean owned = FALSE;
        if (reply.value) {
            g_variant_get(reply.value, "(b)", &owned);
            g_variant_unref(reply.value);
        }
        return owned;
    }
    GVariant* item_property(const char* name) {
        Reply reply = call(m_panel, m_tray->address(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
        EXPECT_EQ(reply.error, "") << name;
        GVariant* value = nullptr;
        if (reply.value) {
            g_variant_get(reply.value, "(v)", &value);
            g_variant_unref(reply.value);
        }
        return value;
    }
    void click(int id) {
        Reply reply = call(m_panel, m_tray->address(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
        EXPECT_EQ(reply.error, "") << id;
        if (reply.value)
            g_variant_unref(reply.value);
    }

    GDBusConnection* m_panel = nullptr;
    std::unique_ptr<TrayIcon> m_tray;
    std::vector<std::string> m_clicked;
    std::vector<TrayIconEvent> m_icon_events;
};

TEST_F(StatusNotifierTrayTest, APanelReadsTheMenuWithItsCheckMarks) {
    auto [revision, rows] = layout(m_panel, m_tray->address());
    const std::vector<MenuRow> expected = {
        {1, "", "Open Main Window", "", -1},
        {2, "", "Close to Tray", "checkmark", 1},
        {3, "", "Launch__on__Startup", "checkmark", 0}, // a literal underscore is no mnemonic
        {4, "separator", "", "", -1},
        {5, "", "Quit", "", -1},
    };
    EXPECT_EQ(rows, expected);
    EXPECT_GT(revision, 0u);
}

TEST_F(StatusNotifierTrayTest, ItemPropertiesTellThePanelToActivateOnALeftClick) {
    GVariant* is_menu = item_property("ItemIsMenu");
    ASSERT_NE(is_menu, nullptr);
    EXPECT_FALSE(g_variant_get_boolean(is_menu));
    g_variant_unref(is_menu);

    GVariant* menu = item_property("Menu");
    ASSERT_NE(menu, nullptr);
    EXPECT_STREQ(g_variant_get_string(menu, nullptr), "/MenuBar");
    g_variant_unref(menu);

    GVariant* tooltip = item_property("ToolTip");
    ASSERT_NE(tooltip, nullptr);
    const char* title = nullptr;
    g_variant_get_child(tooltip, 2, "&s", &title);
    EXPECT_STREQ(title, "Velm 便签");
    g_variant_unref(tooltip);

    // RGBA in, ARGB in network order out, one entry per size.
    GVariant* pixmaps = item_property("IconPixmap");
    ASSERT_NE(pixmaps, nullptr);
    ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
    GVariant* first = g_variant_get_child_value(pixmaps, 0);
    int width = 0;
    int height = 0;
    GVariant* bytes = nullptr;
    g_variant_get(first, "(ii@ay)", &width, &height, &bytes);
    EXPECT_EQ(width, 1);
    EXPECT_EQ(height, 2);
    gsize size = 0;
    const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
    EXPECT_EQ(std::vector<std::uint8_t>(data, data + size), (std::vector<std::uint8_t>{255, 10, 20, 30, 0, 1, 2, 3}));
    g_variant_unref(bytes);
    g_variant_unref(first);
    g_variant_unref(pixmaps);
}

TEST_F(StatusNotifierTrayTest, ClicksOnItemsReachTheHandlerByItemId) {
    click(1);
    click(3);
    click(4); // the separator does nothing
    click(5);
    EXPECT_EQ(m_clicked, (std::vector<std::string>{"show-main", "toggle-autostart", "quit"}));

    // An id the menu does not have is refused and reaches nobody.
    Reply reply = call(m_panel, m_tray->address(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", 42, "clicked", g_variant_new_int32(0), 0u));
    EXPECT_NE(reply.error, "");
    EXPECT_EQ(m_clicked.size(), 3u);

    // Other events (the pointer passing over an item) are no clicks.
    reply = call(m_panel, m_tray->address(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                 g_variant_new("(isvu)", 1, "hovered", g_variant_new_int32(0), 0u));
    EXPECT_EQ(reply.error, "");
    EXPECT_EQ(m_clicked.size(), 3u);
}

TEST_F(StatusNotifierTrayTest, ActivationsArriveAsFinishedClicksOfTheirButton) {
    const std::pair<const char*, TrayButton> cases[] = {
        {"Activate", TrayButton::left},
        {"SecondaryActivate", TrayButton::middle},
        {"ContextMenu", TrayButton::right},
    };
    for (const auto& [method, button] : cases) {
        m_icon_events.clear();
        Reply reply = call(m_panel, m_tray->address(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", method,
                           g_variant_new("(ii)", 12, 34));
        EXPECT_EQ(reply.error, "") << method;
        ASSERT_EQ(m_icon_events.size(), 1u) << method;
        EXPECT_EQ(m_icon_events[0].kind, TrayIconEventKind::click);
        EXPECT_EQ(m_icon_events[0].button, button) << method;
        EXPECT_EQ(m_icon_events[0].state, TrayButtonState::up);
        EXPECT_EQ(m_icon_events[0].x, 12);
        EXPECT_EQ(m_icon_events[0].y, 34);
    }
    // A scroll is no click.
    m_icon_events.clear();
    call(m_panel, m_tray->address(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Scroll",
         g_variant_new("(is)", 1, "vertical"));
    EXPECT_TRUE(m_icon_events.empty());
}

TEST_F(StatusNotifierTrayTest, ANewMenuIsAnnouncedAndReplacesTheOldOne) {
    struct Seen {
        int count = 0;
        std::uint32_t revision = 0;
    } seen;
    guint subscription = g_dbus_connection_signal_subscribe(
        m_panel, m_tray->address().c_str(), "com.canonical.dbusmenu", "LayoutUpdated", "/MenuBar", nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params, gpointer data) {
            auto* s = static_cast<Seen*>(data);
            gint32 parent = 0;
            g_variant_get(params, "(ui)", &s->revision, &parent);
            ++s->count;
        },
        &seen, nullptr);
    auto before = layout(m_panel, m_tray->address()).first;
    ASSERT_TRUE(m_tray->set_menu({{"show-main", Kind::plain, "打开主窗口"}, {"quit", Kind::plain, "退出"}}).has_value());
    ASSERT_TRUE(spin_until([&] { return seen.count == 1; }));
    auto [revision, rows] = layout(m_panel, m_tray->address());
    EXPECT_GT(revision, before);
    EXPECT_EQ(seen.revision, revision);
    EXPECT_EQ(rows, (std::vector<MenuRow>{{1, "", "打开主窗口", "", -1}, {2, "", "退出", "", -1}}));
    click(2);
    EXPECT_EQ(m_clicked, (std::vector<std::string>{"quit"}));
    g_dbus_connection_signal_unsubscribe(m_panel, subscription);
}

// A panel's watcher, present before the icon or started after it: either way the icon registers.
TEST(StatusNotifierTrayWatcher, TheIconRegistersWithAWatcherWhenOneAppears) {
    for (bool watcher_first : {true, false}) {
        GDBusConnection* panel = panel_connection();
        std::vector<std::string> registered;
        static const char* xml = "<node><interface name='org.kde.StatusNotifierWatcher'>"
                                 "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
                                 "</interface></node>";
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
               GDBusMethodInvocation* invocation, gpointer data) {
                const char* service = nullptr;
                g_variant_get(params, "(&s)", &service);
                static_cast<std::vector<std::string>*>(data)->push_back(service);
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            nullptr, nullptr, {}};
        guint object = g_dbus_connection_register_object(panel, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                                         &registered, nullptr, nullptr);
        ASSERT_NE(object, 0u);
        guint owner = 0;
        auto own = [&] {
            owner = g_bus_own_name_on_connection(panel, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                                 nullptr, nullptr, nullptr, nullptr);
        };
        if (watcher_first)
            own();
        TrayIconOptions options;
        options.id = "main-tray";
        options.bus_address = PrivateBus::address();
        auto tray = create_status_notifier_tray(std::move(options));
        ASSERT_TRUE(tray.has_value());
        if (!watcher_first)
            own();
        EXPECT_TRUE(spin_until([&] { return !registered.empty(); })) << "watcher first: " << watcher_first;
        ASSERT_EQ(registered.size(), 1u);
        EXPECT_EQ(registered[0], (*tray)->address());

        tray->reset();
        g_bus_unown_name(owner);
        g_dbus_connection_unregister_object(panel, object);
        g_dbus_node_info_unref(node);
        g_object_unref(panel);
    }
}

TEST(StatusNotifierTrayBus, NoBusToAppearOnIsAFailureOfTheIcon) {
    TrayIconOptions options;
    options.id = "main-tray";
    options.bus_address = "unix:path=/nonexistent/velm-no-bus";
    auto tray = create_status_notifier_tray(std::move(options));
    ASSERT_FALSE(tray.has_value());
    EXPECT_EQ(tray.error().code, "tray");
}

} // namespace
} // namespace velm::platform
