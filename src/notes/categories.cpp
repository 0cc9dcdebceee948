#include "notes/categories.hpp"

#include "core/atomic_file.hpp"
#include "core/path_ops.hpp"
#include "core/unicode_text.hpp"
#include "notes/file_ops.hpp"
#include "notes/metadata_store.hpp"
#include "notes/note_rules.hpp"
#include "notes/store_lock.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace velm::notes {

namespace fs = std::filesystem;

namespace {

AppError invalid_chars() {
    return new_app_error("categoryNameInvalidChars", "分类名不能包含特殊字符");
}

bool is_forbidden_char(char32_t c) { return is_control(c) || is_reserved_path_char(c); }

bool is_device_name(std::string_view name) {
    std::string_view base = name.substr(0, name.find('.'));
    std::string upper(base);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL")
        return true;
    if (!upper.starts_with("COM") && !upper.starts_with("LPT"))
        return false;
    std::string_view digit = std::string_view(upper).substr(3);
    if (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9')
        return true;
    return digit == "\u00B9" || digit == "\u00B2" || digit == "\u00B3";
}

std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    std::size_t pos = 0;
    while (pos < text.size())
        units += decode_utf8(text, pos) > 0xFFFF ? 2 : 1;
    return units;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    return ascii_lower(a) == ascii_lower(b);
}

Result<> create_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return fail(app_error_from_io(ec));
    return {};
}

AppError rollback_failed(const AppError& operation, const std::error_code& rollback) {
    AppError error = new_app_error("storageRollbackFailed", "笔记移动失败且文件恢复失败");
    error = with_detail_string(std::move(error), "operationError", to_string(operation));
    return with_detail_string(std::move(error), "rollbackError", app_error_from_io(rollback).message);
}

} // namespace

AppError category_not_found(std::string_view name) {
    std::string message = "分类「";
    message.append(name).append("」不存在");
    return with_category_detail(new_app_error_owned("categoryNotFound", std::move(message)), name);
}

AppError category_already_exists(std::string_view name) {
    std::string message = "分类「";
    message.append(name).append("」已存在");
    return with_category_detail(new_app_error_owned("categoryAlreadyExists", std::move(message)), name);
}

Result<std::string> validate_category_name(std::string_view name, AllowEmpty allow_empty) {
    std::string_view trimmed = trim_white_space(name);
    if (trimmed.empty()) {
        if (allow_empty == AllowEmpty::yes)
            return std::string();
        return fail("categoryNameEmpty", "分类名不能为空");
    }
    if (trimmed == "." || trimmed.find("..") != std::string_view::npos || trimmed.back() == '.')
        return fail(invalid_chars());
    if (!is_valid_utf8(trimmed) || utf16_length(trimmed) >= 256 || is_device_name(trimmed))
        return fail(invalid_chars());
    std::size_t pos = 0;
    while (pos < trimmed.size())
        if (is_forbidden_char(decode_utf8(trimmed, pos)))
            return fail(invalid_chars());
    return std::string(trimmed);
}

Result<std::vector<std::string>> scan_categories(const fs::path& data_dir) {
    fs::path notes = data_dir / "notes";
    VELM_TRY(create_folder(notes));
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(notes, ec);
    if (ec)
        return fail(app_error_from_io(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return fail(app_error_from_io(ec));
        // The listing already tells a plain file (the notes folder holds every uncategorised note):
        // only what may be a folder, a link included, is looked at again.
        std::error_code type_ec;
        if (it->is_regular_file(type_ec) && !it->is_symlink(type_ec))
            continue;
        if (is_folder(it->path()))
            names.push_back(path_text(it->path().filename()));
    }
    if (ec)
        return fail(app_error_from_io(ec));
    std::sort(names.begin(), names.end());
    return names;
}

Result<std::string> resolve_category(const fs::path& data_dir, std::string_view name) {
    std::string valid = VELM_TRY(validate_category_name(name, AllowEmpty::yes));
    if (valid.empty())
        return std::string();
    // This file system tells letter cases apart: the folder of exactly this name wins, and only
    // without one does a folder that differs in ASCII case stand in for it. The exact one is
    // looked at directly, without listing the notes folder, which holds every uncategorised note.
    std::string spelling;
    if (is_folder(data_dir / "notes" / fs::path(valid))) {
        spelling = valid;
    } else {
        auto listed = VELM_TRY(scan_categories(data_dir));
        auto match = std::find_if(listed.begin(), listed.end(), [&](const std::string& candidate) {
            return ascii_equal_ignoring_case(candidate, valid);
        });
        if (match == listed.end())
            return fail(category_not_found(valid));
        spelling = *match;
    }
    fs::path notes = data_dir / "notes";
    std::error_code ec;
    fs::path canonical_notes = fs::canonical(notes, ec);
    if (ec)
        return fail(app_error_from_io(ec));
    fs::path canonical_folder = fs::canonical(notes / spelling, ec);
    if (ec)
        return fail(app_error_from_io(ec));
    if (!path_lies_inside(canonical_folder, canonical_notes) ||
        paths_equal(canonical_folder, canonical_notes))
        return fail(invalid_chars());
    return spelling;
}

Result<NotePreferences> read_record(const json::JsonNode& node, std::type_identity<NotePreferences>) {
    NotePreferences prefs;
    VELM_TRY(json::RecordFields("NotePreferences")
                 .or_default("lastNoteCategory", prefs.last_note_category, std::string())
                 .read(node));
    return prefs;
}

Result<NotePreferences> load_note_preferences(const fs::path& config_dir) {
    fs::path file = config_dir / kNotePreferencesFileName;
    if (!entry_exists(file))
        return NotePreferences{};
    // Bounded as the settings are: a record this small past that bound is no record of ours and
    // reads as the defaults, as a damaged one does, without filling the memory first.
    auto read = VELM_TRY(read_settings_file(file));
    if (!read)
        return fail(app_error_from_errno(ENOENT));
    if (!read->whole)
        return NotePreferences{};
    return note_preferences_from_bytes(std::move(read->bytes));
}

Result<NotePreferences> note_preferences_from_bytes(std::string bytes) {
    auto text = VELM_TRY(utf8_file_text(std::move(bytes)));
    auto parsed = json::read_json_text<NotePreferences>(text);
    if (!parsed)
        return NotePreferences{};
    return std::move(parsed).value();
}

nlohmann::ordered_json note_preferences_to_value(const NotePreferences& prefs) {
    nlohmann::ordered_json value;
    value["lastNoteCategory"] = prefs.last_note_category;
    return value;
}

Result<> save_note_preferences(const fs::path& config_dir, const NotePreferences& prefs) {
    VELM_TRY(create_folder(config_dir));
    return write_json_atomic(config_dir / kNotePreferencesFileName, note_preferences_to_value(prefs));
}

Result<std::vector<std::string>> read_category_list(const AppPaths& paths) {
    auto lock = VELM_TRY(lock_note_store());
    return scan_categories(paths.data_dir);
}

Result<> insert_category(const AppPaths& paths, std::string_view name) {
    auto lock = VELM_TRY(lock_note_store());
    std::string valid = VELM_TRY(validate_category_name(name, AllowEmpty::no));
    fs::path notes = paths.data_dir / "notes";
    VELM_TRY(create_folder(notes));
    if (!entry_exists(notes / valid))
        return create_folder(notes / valid);
    VELM_TRY(resolve_category(paths.data_dir, valid));
    return {};
}

Result<> rename_category(const AppPaths& paths, std::string_view old_name, std::string_view new_name) {
    auto lock = VELM_TRY(lock_note_store());
    std::string old_valid = VELM_TRY(validate_category_name(old_name, AllowEmpty::no));
    std::string old_spelling = VELM_TRY(resolve_category(paths.data_dir, old_valid));
    std::string new_valid = VELM_TRY(validate_category_name(new_name, AllowEmpty::no));
    if (new_valid == old_spelling)
        return {};
    fs::path notes = paths.data_dir / "notes";
    fs::path old_folder = notes / old_spelling;
    fs::path new_folder = notes / new_valid;
    if (!entry_exists(old_folder))
        return fail(category_not_found(old_spelling));
    if (entry_exists(new_folder))
        return fail(category_already_exists(new_valid));
    if (auto ec = rename_no_replace(old_folder, new_folder)) {
        if (ec == std::errc::file_exists)
            return fail(category_already_exists(new_valid));
        return fail(app_error_from_io(ec));
    }

    // The folder has moved; the index must follow it, or the folder goes back.
    auto update_index = [&]() -> Result<> {
        auto index = VELM_TRY(load_metadata(paths.data_dir));
        for (auto& entry : index.notes)
            if (entry.category == old_spelling)
                entry.category = new_valid;
        return save_metadata(paths.data_dir, index);
    };
    if (auto updated = update_index(); !updated) {
        if (auto ec = rename_no_replace(new_folder, old_folder))
            return fail(rollback_failed(updated.error(), ec));
        return updated;
    }

    auto prefs = VELM_TRY(load_note_preferences(paths.config_dir));
    if (prefs.last_note_category == old_spelling) {
        prefs.last_note_category = new_valid;
        VELM_TRY(save_note_preferences(paths.config_dir, prefs));
    }
    return {};
}

Result<> delete_category(const AppPaths& paths, std::string_view name) {
    auto lock = VELM_TRY(lock_note_store());
    std::string category = VELM_TRY(validate_category_name(name, AllowEmpty::no));
    fs::path notes = paths.data_dir / "notes";
    // Names resolve as everywhere else (exact folder, else one differing in case); a name without
    // any folder still clears its entries below.
    if (auto resolved = resolve_category(paths.data_dir, category))
        category = std::move(resolved).value();
    else if (resolved.error().code != "categoryNotFound" || entry_exists(notes / category))
        return fail(resolved.error());
    fs::path folder = notes / category;

    if (!entry_exists(folder)) {
        auto index = VELM_TRY(load_metadata(paths.data_dir));
        bool changed = false;
        for (auto& entry : index.notes)
            if (entry.category == category) {
                entry.category.clear();
                changed = true;
            }
        if (changed)
            VELM_TRY(save_metadata(paths.data_dir, index));
    } else {
        std::error_code ec;
        fs::path canonical_notes = fs::canonical(notes, ec);
        if (ec)
            canonical_notes = notes;
        fs::path canonical_folder = fs::canonical(folder, ec);
        if (ec)
            canonical_folder = folder;
        if (!path_lies_inside(canonical_folder, canonical_notes) ||
            paths_equal(canonical_folder, canonical_notes))
            return fail("unsafePath", "拒绝删除「" + path_text(folder) + "」：路径不在数据目录内");

        auto index = VELM_TRY(load_metadata(paths.data_dir));
        // Files moved up so far, so that a failure can put every one of them back.
        std::vector<std::pair<fs::path, fs::path>> moved;
        auto put_back = [&](const AppError& cause) -> AppError {
            for (auto it = moved.rbegin(); it != moved.rend(); ++it)
                if (auto back = rename_no_replace(it->second, it->first))
                    return rollback_failed(cause, back);
            return cause;
        };
        for (auto& entry : index.notes) {
            if (entry.category != category)
                continue;
            fs::path source = folder / entry.file_name;
            fs::path destination = notes / entry.file_name;
            // A file name that leads out of the folder names nothing of this category to move.
            if (entry_names_plain_file(entry.file_name, category) && entry_exists(source)) {
                // A note of the same name already lies in "notes": never replace it.
                if (auto moved_ec = rename_no_replace(source, destination)) {
                    AppError cause = moved_ec == std::errc::file_exists
                                         ? new_app_error("noteMoveConflict", "目标分类已有同名笔记文件")
                                         : app_error_from_io(moved_ec);
                    return fail(put_back(cause));
                }
                moved.emplace_back(source, destination);
            }
            entry.category.clear();
        }
        if (auto saved = save_metadata(paths.data_dir, index); !saved)
            return fail(put_back(saved.error()));
        VELM_TRY(move_to_recycle_bin(folder));
    }

    auto prefs = VELM_TRY(load_note_preferences(paths.config_dir));
    if (prefs.last_note_category == category) {
        prefs.last_note_category.clear();
        VELM_TRY(save_note_preferences(paths.config_dir, prefs));
    }
    return {};
}

Result<std::string> read_last_category(const AppPaths& paths) {
    auto lock = VELM_TRY(lock_note_store());
    auto prefs = VELM_TRY(load_note_preferences(paths.config_dir));
    const std::string stored = prefs.last_note_category;
    auto resolved = resolve_category(paths.data_dir, stored);
    if (resolved) {
        if (*resolved != stored)
            VELM_TRY(save_note_preferences(paths.config_dir, NotePreferences{*resolved}));
        return std::move(resolved).value();
    }
    const std::string& code = resolved.error().code;
    if (code != "categoryNotFound" && code != "categoryNameInvalidChars")
        return fail(resolved.error());
    if (!stored.empty())
        VELM_TRY(save_note_preferences(paths.config_dir, NotePreferences{}));
    return std::string();
}

Result<std::string> write_last_category(const AppPaths& paths, std::string_view name) {
    auto lock = VELM_TRY(lock_note_store());
    std::string resolved = VELM_TRY(resolve_category(paths.data_dir, name));
    VELM_TRY(save_note_preferences(paths.config_dir, NotePreferences{resolved}));
    return resolved;
}

} // namespace velm::notes
