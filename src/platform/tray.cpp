#include "platform/tray.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>

namespace velm::platform {

namespace {

constexpr std::string_view kCode = "tray";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg name="revision" type="u"/>
      <arg name="parent" type="i"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg name="id" type="i"/>
      <arg name="timestamp" type="u"/>
    </signal>
  </interface>
</node>)xml";

std::atomic<int> g_tray_counter{0};

std::string error_text(GError* error) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown D-Bus failure";
    if (error != nullptr)
        g_error_free(error);
    return text;
}

// A menu label is a mnemonic text: a literal underscore is written twice.
std::string mnemonic_escaped(std::string_view label) {
    std::string out;
    for (char c : label) {
        out += c;
        if (c == '_')
            out += '_';
    }
    return out;
}

bool wanted(GVariant* names, const char* name) {
    if (names == nullptr || g_variant_n_children(names) == 0)
        return true;
    GVariantIter iter;
    const char* each = nullptr;
    g_variant_iter_init(&iter, names);
    while (g_variant_iter_next(&iter, "&s", &each))
        if (g_strcmp0(each, name) == 0)
            return true;
    return false;
}

class StatusNotifierTray final : public TrayIcon {
  public:
    explicit StatusNotifierTray(TrayIconOptions options) : m_options(std::move(options)) {}
    ~StatusNotifierTray() override;

    Result<> start();

    const std::string& id() const override { return m_options.id; }
    Result<> set_menu(TrayMenu menu) override;
    Result<> set_tooltip(std::string_view tooltip) override;
    std::string address() const override { return m_bus_name; }

  private:
    static void on_method(GDBusConnection*, const char* sender, const char* path, const char* interface,
                          const char* method, GVariant* params, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_property(GDBusConnection*, const char* sender, const char* path, const char* interface,
                                 const char* property, GError** error, gpointer self);
    static void on_watcher_appeared(GDBusConnection*, const char* name, const char* owner, gpointer self);

    void item_method(const char* method, GVariant* params, GDBusMethodInvocation* invocation);
    void menu_method(const char* method, GVariant* params, GDBusMethodInvocation* invocation);
    GVariant* item_property(const char* property);
    GVariant* menu_property(const char* property);

    GVariant* icon_pixmaps() const;
    GVariant* item_properties(int id, GVariant* names) const;
    GVariant* item_layout(int id, GVariant* names) const;
    GVariant* root_layout(int depth, GVariant* names) const;
    const TrayMenuItem* item(int id) const;
    void emit(const char* path, const char* interface, const char* signal, GVariant* params);
    void deliver_click(int id);

    TrayIconOptions m_options;
    GDBusConnection* m_connection = nullptr;
    GDBusNodeInfo* m_node = nullptr;
    guint m_item_object = 0;
    guint m_menu_object = 0;
    guint m_name_owner = 0;
    guint m_watcher = 0;
    std::uint32_t m_revision = 1;
    std::string m_bus_name;
};

StatusNotifierTray::~StatusNotifierTray() {
    if (m_watcher != 0)
        g_bus_unwatch_name(m_watcher);
    if (m_name_owner != 0)
        g_bus_unown_name(m_name_owner);
    if (m_connection != nullptr) {
        if (m_item_object != 0)
            g_dbus_connection_unregister_object(m_connection, m_item_object);
        if (m_menu_object != 0)
            g_dbus_connection_unregister_object(m_connection, m_menu_object);
        g_dbus_connection_flush_sync(m_connection, nullptr, nullptr);
        g_object_unref(m_connection);
    }
    if (m_node != nullptr)
        g_dbus_node_info_unref(m_node);
}

Result<> StatusNotifierTray::start() {
    GError* error = nullptr;
    if (m_options.bus_address.empty()) {
        m_connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    } else {
        m_connection = g_dbus_connection_new_for_address_sync(
            m_options.bus_address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
    }
    if (m_connection == nullptr)
        return fail(kCode, "no session bus for the tray icon: " + error_text(error));

    m_node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (m_node == nullptr)
        return fail(kCode, error_text(error));

    static const GDBusInterfaceVTable vtable = {&StatusNotifierTray::on_method, &StatusNotifierTray::on_property,
                                                nullptr, {}};
    m_item_object = g_dbus_connection_register_object(
        m_connection, k_status_notifier_item_path.data(), g_dbus_node_info_lookup_interface(m_node, kItemInterface),
        &vtable, this, nullptr, &error);
    if (m_item_object == 0)
        return fail(kCode, "cannot export the tray icon: " + error_text(error));
    m_menu_object = g_dbus_connection_register_object(
        m_connection, k_status_notifier_menu_path.data(), g_dbus_node_info_lookup_interface(m_node, kMenuInterface),
        &vtable, this, nullptr, &error);
    if (m_menu_object == 0)
        return fail(kCode, "cannot export the tray menu: " + error_text(error));

    m_bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" +
                 std::to_string(g_tray_counter.fetch_add(1) + 1);
    m_name_owner = g_bus_own_name_on_connection(m_connection, m_bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                                nullptr, nullptr, nullptr, nullptr);
    // A panel that starts later finds the icon too.
    m_watcher = g_bus_watch_name_on_connection(m_connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               &StatusNotifierTray::on_watcher_appeared, nullptr, this, nullptr);
    return {};
}

void StatusNotifierTray::on_watcher_appeared(GDBusConnection* connection, const char*, const char* owner,
                                             gpointer raw) {
    auto* self = static_cast<StatusNotifierTray*>(raw);
    // No answer is awaited: a watcher that refuses only leaves the icon unshown.
    g_dbus_connection_call(connection, owner, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", self->m_bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           nullptr, nullptr, nullptr);
}

Result<> StatusNotifierTray::set_menu(TrayMenu menu) {
    m_options.menu = std::move(menu);
    ++m_revision;
    emit(k_status_notifier_menu_path.data(), kMenuInterface, "LayoutUpdated", g_variant_new("(ui)", m_revision, 0));
    return {};
}

Result<> StatusNotifierTray::set_tooltip(std::string_view tooltip) {
    m_options.tooltip = std::string(tooltip);
    emit(k_status_notifier_item_path.data(), kItemInterface, "NewToolTip", nullptr);
    return {};
}

void StatusNotifierTray::emit(const char* path, const char* interface, const char* signal, GVariant* params) {
    // A signal nobody can receive is no failure of the icon.
    g_dbus_connection_emit_signal(m_connection, nullptr, path, interface, signal, params, nullptr);
}

void StatusNotifierTray::on_method(GDBusConnection*, const char*, const char*, const char* interface,
                                   const char* method, GVariant* params, GDBusMethodInvocation* invocation,
                                   gpointer raw) {
    auto* self = static_cast<StatusNotifierTray*>(raw);
    if (g_strcmp0(interface, kItemInterface) == 0)
        self->item_method(method, params, invocation);
    else
        self->menu_method(method, params, invocation);
}

GVariant* StatusNotifierTray::on_property(GDBusConnection*, const char*, const char*, const char* interface,
                                          const char* property, GError** error, gpointer raw) {
    auto* self = static_cast<StatusNotifierTray*>(raw);
    GVariant* value = g_strcmp0(interface, kItemInterface) == 0 ? self->item_property(property)
                                                                 : self->menu_property(property);
    if (value == nullptr)
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return value;
}

void StatusNotifierTray::item_method(const char* method, GVariant* params, GDBusMethodInvocation* invocation) {
    TrayIconEvent event;
    bool deliver = true;
    if (g_strcmp0(method, "Activate") == 0) {
        event.button = TrayButton::left;
    } else if (g_strcmp0(method, "SecondaryActivate") == 0) {
        event.button = TrayButton::middle;
    } else if (g_strcmp0(method, "ContextMenu") == 0) {
        event.button = TrayButton::right;
    } else {
        deliver = false; // Scroll
    }
    if (deliver)
        g_variant_get(params, "(ii)", &event.x, &event.y);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // A panel reports a finished click: the button has been released.
    if (deliver && m_options.on_icon_event)
        m_options.on_icon_event(event);
}

GVariant* StatusNotifierTray::icon_pixmaps() const {
    GVariantBuilder pixmaps;
    g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
    const auto& icon = m_options.icon;
    std::size_t count = static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height);
    if (icon.width > 0 && icon.height > 0 && icon.rgba.size() >= count * 4) {
        // ARGB, 32 bits a pixel, in network byte order.
        auto* argb = static_cast<std::uint8_t*>(g_malloc(count * 4));
        for (std::size_t i = 0; i < count; ++i) {
            argb[i * 4 + 0] = icon.rgba[i * 4 + 3];
            argb[i * 4 + 1] = icon.rgba[i * 4 + 0];
            argb[i * 4 + 2] = icon.rgba[i * 4 + 1];
            argb[i * 4 + 3] = icon.rgba[i * 4 + 2];
        }
        GVariant* bytes = g_variant_new_from_data(G_VARIANT_TYPE("ay"), argb, count * 4, TRUE, g_free, argb);
        g_variant_builder_add(&pixmaps, "(ii@ay)", icon.width, icon.height, bytes);
    }
    return g_variant_builder_end(&pixmaps);
}

GVariant* StatusNotifierTray::item_property(const char* property) {
    std::string_view name(property);
    if (name == "Category")
        return g_variant_new_string("ApplicationStatus");
    if (name == "Id")
        return g_variant_new_string(m_options.id.c_str());
    if (name == "Title")
        return g_variant_new_string(m_options.title.c_str());
    if (name == "Status")
        return g_variant_new_string("Active");
    if (name == "WindowId")
        return g_variant_new_int32(0);
    if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
        name == "AttentionMovieName")
        return g_variant_new_string("");
    if (name == "IconPixmap")
        return icon_pixmaps();
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap")
        return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    if (name == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                             m_options.tooltip.c_str(), "");
    if (name == "ItemIsMenu")
        return g_variant_new_boolean(m_options.menu_on_left_click);
    if (name == "Menu")
        return g_variant_new_object_path(k_status_notifier_menu_path.data());
    return nullptr;
}

GVariant* StatusNotifierTray::menu_property(const char* property) {
    std::string_view name(property);
    if (name == "Version")
        return g_variant_new_uint32(3);
    if (name == "TextDirection")
        return g_variant_new_string("ltr");
    if (name == "Status")
        return g_variant_new_string("normal");
    if (name == "IconThemePath")
        return g_variant_new_strv(nullptr, 0);
    return nullptr;
}

// Menu item ids on the bus: 0 is the root, item i of the menu is i + 1.
const TrayMenuItem* StatusNotifierTray::item(int id) const {
    if (id < 1 || static_cast<std::size_t>(id) > m_options.menu.size())
        return nullptr;
    return &m_options.menu[static_cast<std::size_t>(id) - 1];
}

GVariant* StatusNotifierTray::item_properties(int id, GVariant* names) const {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (id == 0) {
        if (wanted(names, "children-display"))
            g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
        return g_variant_builder_end(&props);
    }
    const TrayMenuItem* entry = item(id);
    if (entry->kind == TrayMenuItem::Kind::separator) {
        if (wanted(names, "type"))
            g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
        return g_variant_builder_end(&props);
    }
    if (wanted(names, "label"))
        g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(mnemonic_escaped(entry->label).c_str()));
    if (wanted(names, "enabled"))
        g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(entry->enabled));
    if (wanted(names, "visible"))
        g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    if (entry->kind == TrayMenuItem::Kind::check) {
        if (wanted(names, "toggle-type"))
            g_variant_builder_add(&props, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
        if (wanted(names, "toggle-state"))
            g_variant_builder_add(&props, "{sv}", "toggle-state", g_variant_new_int32(entry->checked ? 1 : 0));
    }
    return g_variant_builder_end(&props);
}

GVariant* StatusNotifierTray::item_layout(int id, GVariant* names) const {
    return g_variant_new("(i@a{sv}@av)", id, item_properties(id, names), g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0));
}

GVariant* StatusNotifierTray::root_layout(int depth, GVariant* names) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (depth != 0) {
        for (std::size_t i = 0; i < m_options.menu.size(); ++i)
            g_variant_builder_add(&children, "v", item_layout(static_cast<int>(i + 1), names));
    }
    return g_variant_new("(i@a{sv}@av)", 0, item_properties(0, names), g_variant_builder_end(&children));
}

void StatusNotifierTray::deliver_click(int id) {
    const TrayMenuItem* entry = item(id);
    if (entry == nullptr || entry->kind == TrayMenuItem::Kind::separator || !entry->enabled)
        return;
    // A copy: the handler may replace the menu.
    std::string item_id = entry->id;
    if (m_options.on_menu_event)
        m_options.on_menu_event(item_id);
}

void StatusNotifierTray::menu_method(const char* method, GVariant* params, GDBusMethodInvocation* invocation) {
    std::string_view name(method);
    if (name == "GetLayout") {
        gint32 parent = 0;
        gint32 depth = -1;
        GVariant* names = nullptr;
        g_variant_get(params, "(ii@as)", &parent, &depth, &names);
        GVariant* layout = nullptr;
        if (parent == 0)
            layout = root_layout(depth, names);
        else if (item(parent) != nullptr)
            layout = item_layout(parent, names);
        g_variant_unref(names);
        if (layout == nullptr) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                  "no menu item %d", parent);
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", m_revision, layout));
        return;
    }
    if (name == "GetGroupProperties") {
        GVariant* ids = nullptr;
        GVariant* names = nullptr;
        g_variant_get(params, "(@ai@as)", &ids, &names);
        GVariantBuilder out;
        g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
        std::vector<int> wanted_ids;
        GVariantIter iter;
        gint32 each = 0;
        g_variant_iter_init(&iter, ids);
        while (g_variant_iter_next(&iter, "i", &each))
            wanted_ids.push_back(each);
        if (wanted_ids.empty())
            for (std::size_t i = 0; i <= m_options.menu.size(); ++i)
                wanted_ids.push_back(static_cast<int>(i));
        for (int id : wanted_ids)
            if (id == 0 || item(id) != nullptr)
                g_variant_builder_add(&out, "(i@a{sv})", id, item_properties(id, names));
        g_variant_unref(ids);
        g_variant_unref(names);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
        return;
    }
    if (name == "GetProperty") {
        gint32 id = 0;
        const char* property = nullptr;
        g_variant_get(params, "(i&s)", &id, &property);
        GVariant* value = nullptr;
        if (id == 0 || item(id) != nullptr) {
            GVariant* props = item_properties(id, nullptr);
            value = g_variant_lookup_value(props, property, nullptr);
            g_variant_unref(g_variant_ref_sink(props));
        }
        if (value == nullptr) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                  "no property %s on menu item %d", property, id);
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        return;
    }
    if (name == "Event") {
        gint32 id = 0;
        const char* event = nullptr;
        GVariant* data = nullptr;
        guint32 timestamp = 0;
        g_variant_get(params, "(i&svu)", &id, &event, &data, &timestamp);
        bool clicked = g_strcmp0(event, "clicked") == 0;
        g_variant_unref(data);
        if (id != 0 && item(id) == nullptr) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                  "no menu item %d", id);
            return;
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (clicked)
            deliver_click(id);
        return;
    }
    if (name == "EventGroup") {
        GVariantIter* events = nullptr;
        g_variant_get(params, "(a(isvu))", &events);
        std::vector<int> clicks;
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        gint32 id = 0;
        const char* event = nullptr;
        GVariant* data = nullptr;
        guint32 timestamp = 0;
        while (g_variant_iter_next(events, "(i&svu)", &id, &event, &data, &timestamp)) {
            if (id != 0 && item(id) == nullptr)
                g_variant_builder_add(&errors, "i", id);
            else if (g_strcmp0(event, "clicked") == 0)
                clicks.push_back(id);
            g_variant_unref(data);
        }
        g_variant_iter_free(events);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
        for (int click : clicks)
            deliver_click(click);
        return;
    }
    if (name == "AboutToShow") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        return;
    }
    if (name == "AboutToShowGroup") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)",
                                                                        g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                                                        g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
        return;
    }
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s", method);
}

} // namespace

Result<std::unique_ptr<TrayIcon>> create_status_notifier_tray(TrayIconOptions options) {
    auto tray = std::make_unique<StatusNotifierTray>(std::move(options));
    VELM_TRY(tray->start());
    return std::unique_ptr<TrayIcon>(std::move(tray));
}

} // namespace velm::platform
