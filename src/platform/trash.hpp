#pragma once
// The desktop's trash (the freedesktop trash, through GIO): files the user may want back go there
// instead of being deleted.

#include "core/error.hpp"

#include <filesystem>
#include <string_view>

namespace velm::platform {

// Moves a file or a folder (with its contents) to the trash of the volume it lies on. Where the
// volume has no trash (tmpfs and other system mounts) the call fails and nothing is deleted: the
// error is "trash" with "移入回收站失败: " and the system's reason, and the detail "path".
Result<> move_to_trash(const std::filesystem::path& path);

// Whether the trash a file at `path` would go to already holds an item called `name`: the trash
// renames the newcomer then, so a caller that tells the user the name picks another first. The
// home trash for the home file system, else "<top of the mount>/.Trash-<uid>"; a trash that cannot
// be looked at holds nothing.
bool trash_holds_name(const std::filesystem::path& path, std::string_view name);

} // namespace velm::platform
