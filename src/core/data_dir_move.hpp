#pragma once
// Moving the data folder to "<chosen>/velm" on the user's request: the items are copied, the
// settings pointed at the new folder, and only then the old items deleted.
//
// The move holds the MCP operation gate and the data-folder gate (core/data_dir_gate.hpp) for its
// whole run, and the note-store lock around the copy and the clean-up: every note command runs
// wholly before it on the old folder or wholly after it on the new one. A failed copy takes away
// what it had copied and leaves the old folder whole and in use; the old items go only once
// config.json names the new folder.
//
// Refused with nothing changed: a chosen folder that is not absolute ("dataDirNotAbsolute"), and
// a target that already holds a notes index ("dataDirOccupied"), whose notes would vanish from
// every list when ours replaced it.

#include "core/app_config.hpp"
#include "core/error.hpp"
#include "core/operation_gate.hpp"
#include "core/paths.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

namespace velm {

// Takes the note store's lock; the returned value keeps it held until it is destroyed.
using NoteStoreLocker = std::function<Result<std::shared_ptr<void>>()>;

struct DataDirMoveServices {
    NoteStoreLocker lock_note_store;
    // Lets the web view show files below a folder (the new "images" and "backgrounds"); optional,
    // and its failures are the caller's to ignore.
    std::function<void(const std::filesystem::path&)> allow_asset_folder;
};

inline constexpr std::string_view kMovedDataSubfolder = "velm";

// Copies metadata.json, notes, images and backgrounds from current.data_dir into `target`, points
// config.json at it (background picture rebased), deletes the old items and returns the new
// folders. The same folder returns `current` untouched.
Result<AppPaths> move_data_dir(const AppPaths& current, const std::filesystem::path& target,
                               const NoteStoreLocker& lock_note_store);

// The body of config_migrate_data_dir: under the gates, resolves the folders, refuses while an
// environment override fixes the data folder, moves the data to "<chosen>/velm", grants the new
// asset folders and returns the settings loaded under the new folders. Announcing them with
// "config-changed" is the command handler's job.
Result<AppConfig> change_data_dir(OperationGate& gate, std::string_view chosen_folder,
                                  const DataDirMoveServices& services);

} // namespace velm
