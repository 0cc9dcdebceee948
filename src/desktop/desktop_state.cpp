#include "desktop/desktop_state.hpp"

#include "core/paths.hpp"
#include "core/settings_file.hpp"
#include "desktop/notepad_windows.hpp"
#include "platform/known_folders.hpp"
#include "shell/shell.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

namespace velm::desktop {

HotKey& ShortcutRegistry::slot(ShortcutSlot which) {
    switch (which) {
    case ShortcutSlot::capture:
        return capture;
    case ShortcutSlot::toggle_visibility:
        return toggle_visibility;
    case ShortcutSlot::quick_note:
        break;
    }
    return quick_note;
}

const HotKey& ShortcutRegistry::slot(ShortcutSlot which) const {
    return const_cast<ShortcutRegistry*>(this)->slot(which);
}

void DesktopState::keep_startup_warning(std::string message) {
    std::lock_guard lock(m_warning_lock);
    m_startup_warning = std::move(message);
}

std::optional<std::string> DesktopState::take_startup_warning() {
    std::lock_guard lock(m_warning_lock);
    return std::exchange(m_startup_warning, std::nullopt);
}

void DesktopState::begin_exit_save(std::vector<std::string> labels, int status) {
    std::lock_guard lock(m_exit_lock);
    m_exit_save = ExitSave{std::move(labels), status};
}

std::optional<int> DesktopState::exit_save_answered(std::string_view label) {
    std::lock_guard lock(m_exit_lock);
    if (!m_exit_save)
        return std::nullopt;
    std::erase(m_exit_save->waiting, label);
    if (!m_exit_save->waiting.empty())
        return std::nullopt;
    int status = m_exit_save->status;
    m_exit_save.reset();
    return status;
}

std::optional<int> DesktopState::end_exit_save() {
    std::lock_guard lock(m_exit_lock);
    if (!m_exit_save)
        return std::nullopt;
    int status = m_exit_save->status;
    m_exit_save.reset();
    return status;
}

bool DesktopState::track_notepad(std::string_view label) {
    std::lock_guard lock(m_notepad_lock);
    auto& entries = m_notepads.entries;
    if (std::ranges::any_of(entries, [&](const NotepadEntry& e) { return e.label == label; }))
        return false;
    entries.push_back(NotepadEntry{std::string(label), true});
    ++m_notepads.version;
    return true;
}

bool DesktopState::forget_notepad(std::string_view label) {
    std::lock_guard lock(m_notepad_lock);
    auto removed = std::erase_if(m_notepads.entries, [&](const NotepadEntry& e) { return e.label == label; });
    if (removed > 0)
        ++m_notepads.version;
    if (m_notepads.closing == label)
        m_notepads.closing.reset();
    return removed > 0;
}

bool DesktopState::set_notepad_editing(std::string_view label, bool editing) {
    std::lock_guard lock(m_notepad_lock);
    for (auto& entry : m_notepads.entries) {
        if (entry.label != label)
            continue;
        if (entry.editing == editing)
            return false;
        entry.editing = editing;
        ++m_notepads.version;
        return true;
    }
    return false;
}

bool DesktopState::finish_notepad_close(std::string_view label) {
    std::lock_guard lock(m_notepad_lock);
    if (m_notepads.closing != label)
        return false;
    m_notepads.closing.reset();
    return true;
}

NotepadRegistry DesktopState::notepad_registry() const {
    std::lock_guard lock(m_notepad_lock);
    return m_notepads;
}

void DesktopState::store_hidden_windows(std::vector<std::string> labels) {
    {
        std::lock_guard lock(m_hidden_lock);
        m_hidden_labels = std::move(labels);
    }
    hidden_pending.store(true);
}

std::optional<std::vector<std::string>> DesktopState::take_hidden_windows() {
    if (!hidden_pending.exchange(false))
        return std::nullopt;
    std::lock_guard lock(m_hidden_lock);
    return std::exchange(m_hidden_labels, {});
}

HotKey DesktopState::shortcut(ShortcutSlot which) const {
    std::lock_guard lock(m_shortcut_lock);
    return m_shortcuts.slot(which);
}

HotKey DesktopState::exchange_shortcut(ShortcutSlot which, HotKey value) {
    std::lock_guard lock(m_shortcut_lock);
    return std::exchange(m_shortcuts.slot(which), std::move(value));
}

ShortcutRegistry DesktopState::shortcuts() const {
    std::lock_guard lock(m_shortcut_lock);
    return m_shortcuts;
}

bool NotepadPool::push(std::string label) {
    std::lock_guard lock(m_lock);
    // A pad returned twice (a repeated close) is in the pool once; a copy would hand one window
    // out for two requests.
    if (std::ranges::find(m_labels, label) != m_labels.end())
        return true;
    if (m_labels.size() >= k_capacity)
        return false;
    m_labels.push_back(std::move(label));
    return true;
}

std::optional<std::string> NotepadPool::take() {
    std::lock_guard lock(m_lock);
    if (m_labels.empty())
        return std::nullopt;
    auto label = std::move(m_labels.back());
    m_labels.pop_back();
    return label;
}

bool NotepadPool::remove(std::string_view label) {
    std::lock_guard lock(m_lock);
    return std::erase(m_labels, label) > 0;
}

bool NotepadPool::has_room() const {
    std::lock_guard lock(m_lock);
    return m_labels.size() < k_capacity;
}

std::vector<std::string> NotepadPool::labels() const {
    std::lock_guard lock(m_lock);
    return m_labels;
}

bool push_standby_window(NotepadPool& pool, std::string label) { return pool.push(std::move(label)); }

Result<AppConfig> load_current_config(shell::Application& /*app*/) {
    auto current = VELM_TRY(load_current_settings());
    return std::move(current.config);
}

UiLanguage current_ui_language(shell::Application& app) {
    auto config = load_current_config(app);
    return config ? resolve_locale(config->locale) : UiLanguage::SimplifiedChinese;
}

void run_after_delay(shell::Application& app, unsigned milliseconds) {
    app.handle()->post_after(std::chrono::milliseconds(milliseconds),
                             [](shell::Application& running) { replenish_pool_on_main_thread(running); });
}

std::optional<std::vector<std::string>> take_hidden_windows(DesktopState& state) { return state.take_hidden_windows(); }

void close_hidden_note_windows(shell::Application& app) {
    auto state = app.state<DesktopState>();
    if (!state)
        return;
    auto labels = take_hidden_windows(*state);
    if (!labels)
        return;
    for (const auto& label : *labels) {
        if (!label.starts_with("notepad-") && !label.starts_with("tile-"))
            continue;
        if (auto* window = app.window(label))
            window->close();
    }
}

std::optional<std::filesystem::path> legacy_webview_data_dir() {
    auto local = platform::local_app_data_dir();
    if (!local)
        return std::nullopt;
    auto dir = *local / "com.corvel-jotleaf.app";
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec))
        return std::nullopt;
    return dir;
}

AppError window_shell_error(std::string_view shell_text) {
    return new_app_error(shell::k_window_error_code, shell_text);
}

} // namespace velm::desktop
