#pragma once
// The system's file calls as this application uses them: interrupted calls retried, errno taken at
// once, and the fallbacks for file systems that lack a call.

#include "core/error.hpp"

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace velm {

// All of `bytes` written to `fd` (interrupted and short writes are carried on); "io" with the
// system's error otherwise. The descriptor stays open.
Result<> write_all_fd(int fd, std::string_view bytes);
// One read(2), retried while it is interrupted: what read answers, errno set when it is -1.
ssize_t read_some_fd(int fd, void* buffer, std::size_t size);

// Renames `from` to `to` unless `to` exists, in one step that no other writer can come between:
// 0, or the errno (EEXIST when the name is taken). Where the file system has no no-replace rename
// (EINVAL, ENOSYS), a file gets its new name by link(2), which refuses a taken name, and then loses
// the old one; a folder takes the place of a new empty folder made by mkdir(2), which refuses one
// too.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

namespace test_hooks {
// Stands in for renameat2(2) with RENAME_NOREPLACE (to try the fallback on a file system that has
// it); nullptr restores the real call.
using RenameNoReplaceCall = int (*)(const char* from, const char* to);
void set_rename_no_replace_call(RenameNoReplaceCall call);
// Stands in for read(2) in read_some_fd (to change a file while it is being read); nullptr
// restores the real call.
using ReadCall = ssize_t (*)(int fd, void* buffer, std::size_t size);
void set_read_call(ReadCall call);
} // namespace test_hooks

} // namespace velm
