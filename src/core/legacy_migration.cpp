#include "core/legacy_migration.hpp"

#include "core/app_config.hpp"
#include "core/atomic_file.hpp"
#include "core/note_index.hpp"
#include "core/path_ops.hpp"
#include "core/settings_file.hpp"
#include "core/unicode_text.hpp"

#include <cerrno>
#include <iostream>

namespace velm {
namespace fs = std::filesystem;

bool is_plain_path_component(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

void move_file_if_absent(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    if (!fs::is_regular_file(source, ec))
        return;
    if (fs::exists(target, ec) || ec)
        return;
    fs::create_directories(target.parent_path(), ec);
    if (ec)
        return;
    fs::rename(source, target, ec);
    if (!ec)
        return;
    if (!copy_file_with_attributes(source, target))
        return;
    fs::remove(source, ec);
}

void move_markdown_files(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    fs::directory_iterator it(source, ec);
    if (ec)
        return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return;
        const fs::path& entry = it->path();
        std::error_code entry_ec;
        if (fs::is_regular_file(entry, entry_ec) && entry.extension() == ".md")
            move_file_if_absent(entry, target / entry.filename());
    }
}

std::vector<std::pair<fs::path, fs::path>> indexed_note_moves(const MetadataFile& index, const fs::path& root,
                                                              const fs::path& notes) {
    std::vector<std::pair<fs::path, fs::path>> moves;
    for (const auto& entry : index.notes) {
        // The index came from outside: its names must stay inside their folders.
        if (!is_plain_path_component(entry.file_name))
            continue;
        if (entry.category.empty()) {
            moves.emplace_back(root / entry.file_name, notes / entry.file_name);
        } else if (is_plain_path_component(entry.category)) {
            moves.emplace_back(root / entry.category / entry.file_name, notes / entry.category / entry.file_name);
        }
    }
    return moves;
}

namespace {

void gather_indexed_notes(const MetadataFile& index, const fs::path& root, const fs::path& notes) {
    for (const auto& [source, target] : indexed_note_moves(index, root, notes))
        move_file_if_absent(source, target);
}

void gather_loose_notes(const fs::path& root, const fs::path& notes) {
    move_markdown_files(root, notes);
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec)
        return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return;
        std::error_code entry_ec;
        if (!fs::is_directory(it->path(), entry_ec))
            continue;
        std::string name = path_text(it->path().filename());
        if (name.starts_with(".") || name == "notes" || name == "images" || name == "updates" ||
            name == "backgrounds")
            continue;
        move_markdown_files(it->path(), notes / it->path().filename());
    }
}

} // namespace

Result<> migrate_legacy_config(const AppPaths& paths) {
    std::optional<fs::path> former;
    for (const auto& candidate : legacy_config_dirs()) {
        if (path_exists(candidate / kConfigFileName)) {
            former = candidate;
            break;
        }
    }
    if (!former)
        return {};
    const fs::path& c = *former;
    std::cerr << "migrating config from " << path_text(c) << " to " << path_text(paths.config_dir) << std::endl;

    // Within the bound every settings file is read to: a former version's settings are a few
    // kilobytes too, and a sparse placeholder there must not be read whole at start.
    auto read = VELM_TRY(read_settings_file(c / kConfigFileName));
    if (!read)
        return fail(app_error_from_errno(ENOENT));
    if (!read->whole)
        return fail("io", "settings file larger than 1 MiB");
    std::string text = VELM_TRY(utf8_file_text(std::move(read->bytes)));
    AppConfig config = VELM_TRY(app_config_from_json(text));
    const fs::path root = config.notes_dir ? data_root_from_notes_dir(*config.notes_dir) : c;

    if (config.notes_dir && paths_equal(fs::path(*config.notes_dir), root)) {
        const fs::path notes = root / "notes";
        auto index = read_metadata_file(c / "metadata.json");
        if (index)
            gather_indexed_notes(*index, root, notes);
        else
            gather_loose_notes(root, notes);
    }

    if (!paths_equal(root, c)) {
        for (const char* item : {"metadata.json", "images", "backgrounds"}) {
            if (!path_exists(c / item) || path_exists(root / item))
                continue;
            if (auto moved = move_path(c / item, root / item); !moved)
                std::cerr << "failed to migrate legacy " << item << " from " << path_text(c) << " to "
                          << path_text(root) << ": " << moved.error().message << std::endl;
        }
    }

    config.background_image_path = rebase_path(config.background_image_path, c, root);
    config.data_dir = path_text(root);
    config.notes_dir.reset();
    config.last_known_base_dir.reset();

    std::error_code ec;
    fs::create_directories(paths.config_dir, ec);
    if (ec)
        return std::unexpected(app_error_from_io(ec));
    VELM_TRY(write_json_atomic(paths.config_dir / kConfigFileName, app_config_to_value(config)));

    if (path_exists(c / kShortcutMarkerName))
        (void)copy_file_with_attributes(c / kShortcutMarkerName, paths.config_dir / kShortcutMarkerName);
    return {};
}

} // namespace velm
