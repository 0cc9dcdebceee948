#include "notes/note_moves.hpp"

#include "core/paths.hpp"
#include "notes/categories.hpp"
#include "notes/file_ops.hpp"
#include "notes/metadata_store.hpp"
#include "notes/note_order.hpp"
#include "notes/note_rules.hpp"
#include "notes/store_lock.hpp"

#include <algorithm>

namespace velm::notes {

namespace fs = std::filesystem;

namespace {

std::optional<std::size_t> position_of(const std::vector<NoteMetadata>& list, std::string_view id) {
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].id == id)
            return i;
    return std::nullopt;
}

// Whether a failed save in fact landed: the file on disk reads as exactly what was meant.
bool index_on_disk_is(const fs::path& data_dir, const MetadataFile& expected) {
    auto text = read_utf8_file(data_dir / kMetadataFileName);
    if (!text)
        return false;
    auto parsed = read_metadata_text(*text);
    return parsed && *parsed == expected;
}

Result<std::vector<NoteMetadata>> move_loaded_note(const AppPaths& paths, std::optional<MetadataFile> loaded,
                                                   std::string_view id, std::string_view category,
                                                   const std::optional<std::string>& anchor,
                                                   std::string_view placement, Reposition reposition) {
    if (placement != "before" && placement != "after")
        return fail(
            with_detail(new_app_error("notePositionInvalid", "笔记排序位置无效"), "placement", placement));
    std::string target = VELM_TRY(resolve_category(paths.data_dir, category));
    MetadataFile index = loaded ? std::move(*loaded) : VELM_TRY(load_metadata(paths.data_dir));
    auto list = ordered_note_list(paths, index);

    auto j = position_of(list, id);
    if (!j)
        return fail(note_not_found(id));
    if (anchor) {
        auto a = position_of(list, *anchor);
        if (!a)
            return fail(note_not_found(*anchor));
        if (list[*a].category != target) {
            AppError error = new_app_error("notePositionInvalid", "目标笔记不属于该分类");
            error = with_detail(std::move(error), "noteId", *anchor);
            return fail(with_category_detail(std::move(error), target));
        }
        if (*anchor == id)
            return list;
    }
    if (reposition == Reposition::no && list[*j].category == target)
        return list;

    NoteMetadata note = list[*j];
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(*j));
    std::string old_category = note.category;

    std::size_t k = list.size();
    if (anchor) {
        k = *position_of(list, *anchor) + (placement == "after" ? 1 : 0);
    } else {
        for (std::size_t i = list.size(); i > 0; --i)
            if (list[i - 1].category == target) {
                k = i;
                break;
            }
    }

    fs::path source = VELM_TRY(stored_note_path(paths.data_dir, note.file_name, old_category));
    fs::path destination = note_file_path(paths.data_dir, note.file_name, target);
    bool moved = false;
    if (old_category != target) {
        if (entry_exists(destination))
            return fail("noteMoveConflict", "目标分类已有同名笔记文件");
        if (auto ec = rename_no_replace(source, destination)) {
            if (ec == std::errc::file_exists)
                return fail("noteMoveConflict", "目标分类已有同名笔记文件");
            return fail(app_error_from_io(ec));
        }
        moved = true;
    }

    note.category = target;
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(k), note);
    for (auto& entry : index.notes)
        if (entry.id == id) {
            entry.category = target;
            break;
        }
    std::vector<std::string> order;
    order.reserve(list.size());
    for (const auto& entry : list)
        order.push_back(entry.id);
    index.note_order = std::move(order);

    auto saved = save_metadata(paths.data_dir, index);
    if (saved)
        return list;
    if (index_on_disk_is(paths.data_dir, index))
        return list;
    if (moved) {
        if (auto ec = rename_no_replace(destination, source)) {
            AppError error = new_app_error("storageRollbackFailed", "笔记移动失败且文件恢复失败");
            error = with_detail_string(std::move(error), "operationError", to_string(saved.error()));
            return fail(with_detail_string(std::move(error), "rollbackError", app_error_from_io(ec).message));
        }
    }
    return fail(saved.error());
}

} // namespace

Result<std::vector<NoteMetadata>> move_note(const AppPaths& paths, std::string_view id,
                                            std::string_view category,
                                            const std::optional<std::string>& anchor,
                                            std::string_view placement, Reposition reposition) {
    return move_loaded_note(paths, std::nullopt, id, category, anchor, placement, reposition);
}

Result<std::vector<NoteMetadata>> reposition_note(const AppPaths& paths, std::string_view id,
                                                  std::string_view category,
                                                  const std::optional<std::string>& anchor,
                                                  std::string_view placement) {
    auto lock = VELM_TRY(lock_note_store());
    auto index = VELM_TRY(prepare_and_load(paths));
    return move_loaded_note(paths, std::move(index), id, category, anchor, placement, Reposition::yes);
}

Result<NoteMetadata> move_note_to_category(const AppPaths& paths, std::string_view id,
                                           std::string_view category) {
    auto lock = VELM_TRY(lock_note_store());
    auto index = VELM_TRY(prepare_and_load(paths));
    auto list = VELM_TRY(
        move_loaded_note(paths, std::move(index), id, category, std::nullopt, "after", Reposition::no));
    for (auto& entry : list)
        if (entry.id == id)
            return std::move(entry);
    return fail(note_not_found(id));
}

} // namespace velm::notes
