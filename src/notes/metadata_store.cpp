#include "notes/metadata_store.hpp"

#include "core/atomic_file.hpp"
#include "core/settings_file.hpp"
#include "core/time.hpp"
#include "core/unicode_text.hpp"
#include "notes/file_ops.hpp"
#include "notes/note_rules.hpp"

#include <cstdio>

namespace velm::notes {

namespace fs = std::filesystem;

namespace {

Result<> create_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return fail(app_error_from_io(ec));
    return {};
}

Result<MetadataFile> rebuild_and_save(const fs::path& data_dir) {
    auto index = VELM_TRY(rebuild_metadata(data_dir));
    VELM_TRY(save_metadata(data_dir, index));
    return index;
}

// A damaged index is only ever replaced once a copy of it is safe.
Result<> back_up_damaged_index(const fs::path& data_dir, const fs::path& file) {
    fs::path backup = data_dir / ("metadata.corrupt-" + format_utc_stamp(utc_now()) + ".json");
    std::error_code ec;
    fs::rename(file, backup, ec);
    if (!ec)
        return {};
    std::fprintf(stderr, "failed to back up corrupt metadata %s: %s\n", path_text(file).c_str(),
                 to_string(app_error_from_io(ec)).c_str());
    std::error_code copy_ec;
    fs::copy_file(file, backup, fs::copy_options::overwrite_existing, copy_ec);
    if (copy_ec)
        return fail(app_error_from_io(copy_ec));
    return {};
}

} // namespace

Result<MetadataFile> prepare_and_load(const AppPaths& paths) {
    VELM_TRY(create_folder(paths.data_dir));
    VELM_TRY(load_config(paths));
    VELM_TRY(create_folder(paths.data_dir / "notes"));
    if (!entry_exists(paths.data_dir / kMetadataFileName))
        return rebuild_and_save(paths.data_dir);
    auto index = VELM_TRY(load_metadata(paths.data_dir));
    if (index.notes.empty() && has_note_files(paths.data_dir))
        return rebuild_and_save(paths.data_dir);
    return index;
}

Result<> prepare_store(const AppPaths& paths) {
    VELM_TRY(prepare_and_load(paths));
    return {};
}

Result<MetadataFile> load_metadata(const fs::path& data_dir) {
    VELM_TRY(create_folder(data_dir));
    fs::path file = data_dir / kMetadataFileName;
    std::error_code ec;
    if (!fs::exists(file, ec) && !ec)
        return rebuild_and_save(data_dir);
    auto text = VELM_TRY(read_utf8_file(file));
    auto parsed = read_metadata_text(text);
    if (parsed)
        return std::move(parsed).value();
    VELM_TRY(back_up_damaged_index(data_dir, file));
    return rebuild_and_save(data_dir);
}

Result<> save_metadata(const fs::path& data_dir, const MetadataFile& index) {
    VELM_TRY(create_folder(data_dir));
    return write_json_atomic(data_dir / kMetadataFileName, metadata_file_to_value(index));
}

std::string derive_note_title(std::string_view content, std::string_view stem) {
    std::size_t start = 0;
    while (start <= content.size()) {
        std::size_t end = content.find('\n', start);
        std::string_view line =
            content.substr(start, end == std::string_view::npos ? content.size() - start : end - start);
        std::string_view trimmed = trim_white_space(line);
        if (trimmed.starts_with("# "))
            return std::string(trim_white_space(trimmed.substr(2)));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    std::size_t underscore = stem.find('_');
    if (underscore == std::string_view::npos)
        return {};
    std::string title(stem.substr(underscore + 1));
    for (char& c : title)
        if (c == '_')
            c = ' ';
    return title;
}

Result<> scan_note_folder(const fs::path& folder, std::string_view category,
                          std::vector<NoteMetadata>& list) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return fail(app_error_from_io(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return fail(app_error_from_io(ec));
        const fs::directory_entry& entry = *it;
        std::string name = path_text(entry.path().filename());
        if (name.size() <= 3 || !name.ends_with(".md"))
            continue;
        std::error_code type_ec;
        if (entry.is_directory(type_ec))
            continue;
        std::string stem = name.substr(0, name.size() - 3);
        std::size_t underscore = stem.find('_');
        std::string id = underscore == std::string::npos ? stem : stem.substr(0, underscore);
        auto read = read_utf8_file(entry.path());
        std::string content = read ? std::move(read).value() : std::string();
        std::error_code time_ec;
        auto written = entry.last_write_time(time_ec);
        UtcTime when = time_ec ? UtcTime{} : utc_from_file_time(written);
        NoteMetadata meta;
        meta.id = std::move(id);
        meta.title = derive_note_title(content, stem);
        meta.file_name = std::move(name);
        meta.category = std::string(category);
        meta.created_at = when;
        meta.updated_at = when;
        meta.word_count = count_words(content);
        meta.preview = note_preview(content);
        list.push_back(std::move(meta));
    }
    if (ec)
        return fail(app_error_from_io(ec));
    return {};
}

Result<MetadataFile> rebuild_metadata(const fs::path& data_dir) {
    fs::path notes = data_dir / "notes";
    VELM_TRY(create_folder(notes));
    MetadataFile index;
    VELM_TRY(scan_note_folder(notes, "", index.notes));
    std::error_code ec;
    fs::directory_iterator it(notes, ec);
    if (ec)
        return fail(app_error_from_io(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return fail(app_error_from_io(ec));
        if (!is_folder(it->path()))
            continue;
        VELM_TRY(scan_note_folder(it->path(), path_text(it->path().filename()), index.notes));
    }
    if (ec)
        return fail(app_error_from_io(ec));
    return index;
}

bool has_note_files(const fs::path& data_dir) {
    std::error_code ec;
    fs::recursive_directory_iterator it(data_dir / "notes", fs::directory_options::skip_permission_denied,
                                        ec);
    if (ec)
        return false;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            return false;
        std::error_code type_ec;
        if (it->is_directory(type_ec))
            continue;
        if (it->path().extension() == ".md")
            return true;
    }
    return false;
}

Result<NoteMetadata> find_note_metadata(const fs::path& data_dir, std::string_view id) {
    auto index = VELM_TRY(load_metadata(data_dir));
    for (auto& entry : index.notes)
        if (entry.id == id)
            return std::move(entry);
    return fail(note_not_found(id));
}

void push_note_metadata(MetadataFile& index, NoteMetadata entry) {
    if (index.note_order)
        index.note_order->insert(index.note_order->begin(), entry.id);
    index.notes.push_back(std::move(entry));
}

} // namespace velm::notes
