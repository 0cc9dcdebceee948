#include "core/data_dir_move.hpp"

#include "core/atomic_file.hpp"
#include "core/data_dir_gate.hpp"
#include "core/path_ops.hpp"
#include "core/settings_file.hpp"
#include "core/unicode_text.hpp"

#include <algorithm>
#include <fcntl.h>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace velm {
namespace fs = std::filesystem;

namespace {

constexpr const char* kMovedItems[] = {"metadata.json", "notes", "images", "backgrounds"};

// Copies each item that exists; a failure takes away everything this move created in the target.
Result<std::vector<std::string>> copy_items(const fs::path& from, const fs::path& to) {
    CopyJournal journal;
    std::vector<std::string> copied;
    auto copy_one = [&](const char* item) -> Result<bool> {
        const fs::path source = from / item;
        const fs::path target = to / item;
        std::error_code ec;
        fs::file_status status = fs::status(source, ec);
        if (status.type() == fs::file_type::not_found)
            return false;
        if (ec)
            return std::unexpected(app_error_from_io(ec));
        if (status.type() == fs::file_type::directory) {
            if (path_lies_inside(target, source) && !paths_equal(target, source))
                return fail("unsafePath", "目标目录不能位于源目录内部");
            VELM_TRY(copy_dir_journaled(source, target, journal));
        } else {
            VELM_TRY(copy_file_journaled(source, target, journal));
        }
        return true;
    };
    for (const char* item : kMovedItems) {
        auto result = copy_one(item);
        if (!result) {
            journal.roll_back();
            return std::unexpected(std::move(result).error());
        }
        if (*result)
            copied.emplace_back(item);
    }
    return copied;
}

// A move killed part way (the power, the OOM killer, a kill -9) leaves a half or whole copy in the
// target, which nothing else tells from data of its own. The move writes this mark into the target
// before it copies and takes it away once the settings name the target (or once it has rolled its
// copy back): a target that holds it holds an unfinished copy, made from the folder it names,
// beside the items that were there before that move.
constexpr std::string_view kMoveMarkName = ".velm-move-unfinished.json";

struct MoveMark {
    fs::path from;
    std::vector<std::string> present_before;
};

Result<> write_move_mark(const fs::path& target, const fs::path& from) {
    nlohmann::json mark = {{"from", path_text(from)}, {"presentBefore", nlohmann::json::array()}};
    for (const char* item : kMovedItems)
        if (path_exists(target / item))
            mark["presentBefore"].push_back(item);
    return write_file_atomic(target / kMoveMarkName, mark.dump(2) + "\n");
}

// The mark in `dir`, if there is one that reads; a mark that does not read is no mark.
std::optional<MoveMark> read_move_mark(const fs::path& dir) {
    // Read no further than the bound: a mark past it is none, however large the file claims to be.
    constexpr std::size_t kMaxMarkBytes = 64 * 1024;
    int fd = ::open((dir / kMoveMarkName).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    auto bytes = read_regular_file_prefix_fd(fd, kMaxMarkBytes);
    if (!bytes || !bytes->whole)
        return std::nullopt;
    auto mark = nlohmann::json::parse(bytes->bytes, nullptr, false);
    if (!mark.is_object() || !mark.contains("from") || !mark["from"].is_string() || !mark.contains("presentBefore") ||
        !mark["presentBefore"].is_array())
        return std::nullopt;
    MoveMark out{fs::path(mark["from"].get<std::string>()), {}};
    for (const auto& item : mark["presentBefore"])
        if (item.is_string())
            out.present_before.push_back(item.get<std::string>());
    return out;
}

void remove_move_mark(const fs::path& dir) {
    std::error_code ec;
    fs::remove(dir / kMoveMarkName, ec);
}

// Takes away what an unfinished move of the same data left in the target, so that the move can be
// made again from the start; the items that were there before that move stay.
Result<> clear_unfinished_copy(const fs::path& target, const MoveMark& mark) {
    for (const char* item : kMovedItems) {
        if (std::ranges::find(mark.present_before, item) != mark.present_before.end())
            continue;
        std::error_code ec;
        fs::remove_all(target / item, ec);
        if (ec)
            return std::unexpected(app_error_from_io(ec));
    }
    remove_move_mark(target);
    return {};
}

void clean_up(const fs::path& old_dir, const std::vector<std::string>& copied) {
    for (const auto& item : copied) {
        const fs::path path = old_dir / item;
        std::error_code ec;
        fs::file_status status = fs::symlink_status(path, ec);
        if (ec || status.type() == fs::file_type::not_found)
            continue;
        if (status.type() == fs::file_type::directory) {
            fs::remove_all(path, ec);
            if (ec)
                std::cerr << "data migrated, but failed to clean up old directory " << path_text(path) << ": "
                          << app_error_from_io(ec).message << std::endl;
        } else {
            fs::remove(path, ec);
            if (ec)
                std::cerr << "data migrated, but failed to clean up old file " << path_text(path) << ": "
                          << app_error_from_io(ec).message << std::endl;
        }
    }
}

} // namespace

Result<AppPaths> move_data_dir(const AppPaths& current, const fs::path& target, const NoteStoreLocker& lock_note_store) {
    VELM_TRY(validate_data_dir(target));
    const fs::path target_identity = path_identity(target);
    const fs::path current_identity = path_identity(current.data_dir);
    if (paths_equal(target_identity, current_identity))
        return current;
    if (path_lies_inside(target_identity, current_identity))
        return fail("unsafePath", "新数据目录不能位于当前数据目录内部，请选择其他位置");
    // The mark of a move into the current folder that was killed after the settings named it.
    if (read_move_mark(current.data_dir))
        remove_move_mark(current.data_dir);
    // A copy of this very data that an earlier move left unfinished goes, and the move starts
    // again; one made from another folder is that folder's, and the target counts as taken.
    std::optional<MoveMark> unfinished = read_move_mark(target);
    if (unfinished && !paths_equal(path_identity(unfinished->from), current_identity))
        return fail(with_detail(new_app_error("dataDirOccupied", "目标文件夹中已有便签数据，请选择一个空文件夹"), "path",
                                path_text(target)));
    // Another data set's index would be replaced by ours and its notes would vanish from every
    // list (and a sync tool would carry the replaced index elsewhere).
    if (!unfinished && path_exists(target / kMovedItems[0]))
        return fail(with_detail(new_app_error("dataDirOccupied", "目标文件夹中已有便签数据，请选择一个空文件夹"), "path",
                                path_text(target)));

    // Note writes wait until the copies are in place and the old items gone.
    std::shared_ptr<void> store_lock = VELM_TRY(lock_note_store());

    if (unfinished)
        VELM_TRY(clear_unfinished_copy(target, *unfinished));
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec)
        return std::unexpected(app_error_from_io(ec));
    VELM_TRY(write_move_mark(target, current.data_dir));
    auto copied_items = copy_items(current.data_dir, target);
    if (!copied_items) {
        remove_move_mark(target); // the copy was rolled back: nothing of it is left to mark
        return std::unexpected(std::move(copied_items).error());
    }
    std::vector<std::string> copied = std::move(*copied_items);

    const AppPaths moved{current.config_dir, target};
    {
        // The settings are loaded, changed and saved as one step; a settings read of another
        // window waits only for this, never for the copy.
        auto config_lock = lock_config_file();
        AppConfig config = VELM_TRY(load_config(moved));
        config.background_image_path = rebase_path(config.background_image_path, current.data_dir, target);
        config.data_dir = path_text(target);
        VELM_TRY(save_config(moved, std::move(config)));
        // Only a file that names the new folder makes the move done: the old items go after that.
        auto named = data_dir_from_settings_file(moved.config_dir / kConfigFileName);
        if (!named || !paths_equal(path_identity(*named), target_identity))
            return fail(new_app_error("dataDirMoveUnconfirmed", "设置文件没有记下新的数据目录，迁移未完成，原数据保持不变"));
    }
    remove_move_mark(target);

    clean_up(current.data_dir, copied);
    return moved;
}

Result<AppConfig> change_data_dir(OperationGate& gate, std::string_view chosen_folder,
                                  const DataDirMoveServices& services) {
    auto gate_guard = VELM_TRY(gate.lock());
    // A folder given relative would be taken from the process's working folder, wherever that is.
    const fs::path chosen{std::string(chosen_folder)};
    if (chosen_folder.empty() || !chosen.is_absolute())
        return fail("dataDirNotAbsolute", "请选择一个完整路径的文件夹作为数据目录");
    // Every note command runs wholly before this or wholly after it, on the folder current then.
    auto change = change_data_dir_exclusively();
    AppPaths current = VELM_TRY(resolve_app_paths());
    if (data_dir_overridden()) {
        // The override would keep pointing at the old folder, whose items the move deletes.
        std::string_view name = env_path_override(kDataDirEnv, kDataDirEnv) ? kDataDirEnv : kLegacyDataDirEnv;
        return fail(with_detail(new_app_error_owned("dataDirOverridden", "数据目录由环境变量 " + std::string(name) +
                                                                          " 指定，无法迁移；请先取消该环境变量再迁移"),
                                "variable", name));
    }
    const fs::path target = chosen / kMovedDataSubfolder;
    AppPaths moved = VELM_TRY(move_data_dir(current, target, services.lock_note_store));
    if (services.allow_asset_folder) {
        services.allow_asset_folder(moved.data_dir / "images");
        services.allow_asset_folder(moved.data_dir / "backgrounds");
    }
    return load_config(moved);
}

} // namespace velm
